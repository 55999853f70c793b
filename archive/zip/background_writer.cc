#include "archive/zip/background_writer.h"

#include <utility>

#include "archive/zip/file_job.h"

namespace korvo {

BackgroundWriter::BackgroundWriter(int fd)
    : fd_(fd), thread_([this] { Work(); }) {}

BackgroundWriter::~BackgroundWriter() { (void)Finish(); }

BackgroundWriter::Buffer BackgroundWriter::Take() {
  std::unique_lock lock(mutex_);
  if (free_.empty() && made_ < kBuffers) {
    ++made_;
    lock.unlock();
    // Not zero-filled: the decoder writes every byte it hands back.
    return Buffer(new uint8_t[kBufferSize]);
  }
  changed_.wait(lock, [this] { return !free_.empty(); });
  Buffer buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

bool BackgroundWriter::Put(Buffer buffer, size_t length) {
  std::lock_guard lock(mutex_);
  if (failed_) {
    free_.push_back(std::move(buffer));
  } else {
    queue_.emplace_back(std::move(buffer), length);
  }
  changed_.notify_all();
  return !failed_;
}

ArchiveResult BackgroundWriter::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  return failed_ ? kArchiveWriteFailed : kArchiveOk;
}

void BackgroundWriter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || finishing_; });
    if (queue_.empty()) return;
    auto [buffer, length] = std::move(queue_.front());
    queue_.pop_front();
    bool skip = failed_;
    lock.unlock();
    bool ok = skip || WriteAll(fd_, buffer.get(), length) == kArchiveOk;
    lock.lock();
    failed_ = failed_ || !ok;
    free_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

}  // namespace korvo
