// Writes one file's data on a thread of its own, so that decoding the next
// piece overlaps with writing the last one.
#ifndef KORVO_ARCHIVE_ZIP_BACKGROUND_WRITER_H_
#define KORVO_ARCHIVE_ZIP_BACKGROUND_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "archive/zip/zip_library.h"

namespace korvo {

class BackgroundWriter {
 public:
  using Buffer = std::unique_ptr<uint8_t[]>;

  // Buffers of this many bytes; at most kBuffers of them exist at once.
  static constexpr size_t kBufferSize = 1024 * 1024;
  static constexpr size_t kBuffers = 4;

  // Writes to `fd`, which stays open until Finish has returned.
  explicit BackgroundWriter(int fd);
  // Waits for the writes queued (see Finish).
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // A buffer of kBufferSize bytes to fill, waiting while every buffer is
  // queued. Its contents are unspecified.
  Buffer Take();
  // Queues the first `length` bytes of `buffer` for writing. Returns false
  // once a write has failed: then nothing more is written.
  bool Put(Buffer buffer, size_t length);
  // Waits until everything queued is written and returns kArchiveOk, or
  // kArchiveWriteFailed when a write failed.
  [[nodiscard]] ArchiveResult Finish();

 private:
  void Work();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Buffer, size_t>> queue_;
  std::vector<Buffer> free_;
  size_t made_ = 0;
  bool finishing_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_BACKGROUND_WRITER_H_
