#include "archive/zip/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvo {

namespace {

// Files are written in pieces of this size, so that the progress counter
// moves and a stop is noticed while a large file is written.
constexpr size_t kWritePiece = 1024 * 1024;

ArchiveResult WritePieces(FileJob& job, int fd,
                          const std::vector<unsigned char>& plain) {
  for (size_t at = 0; at < plain.size(); at += kWritePiece) {
    if (job.stop->load(std::memory_order_relaxed)) return kArchiveCancelled;
    size_t piece = std::min(kWritePiece, plain.size() - at);
    ArchiveResult result = WriteAll(fd, plain.data() + at, piece);
    if (result != kArchiveOk) return result;
    job.written.fetch_add(static_cast<int64_t>(piece),
                          std::memory_order_relaxed);
  }
  return kArchiveOk;
}

ArchiveResult WriteTemporary(FileJob& job,
                             const std::vector<unsigned char>& plain) {
  int directory = job.directory->get();
  OwnedFd file(CreateTemporary(directory, &job.temporary, job.mode));
  if (file.get() < 0) {
    job.temporary.clear();
    return kArchiveWriteFailed;
  }
  ArchiveResult result = WritePieces(job, file.get(), plain);
  if (result == kArchiveOk &&
      (!FinishFile(file.get(), job.mode, job.umask, job.mtime) ||
       !file.Close())) {
    result = kArchiveWriteFailed;
  }
  if (result != kArchiveOk) {
    unlinkat(directory, job.temporary.c_str(), 0);
    job.temporary.clear();
  }
  return result;
}

}  // namespace

void OwnedFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool OwnedFd::Close() {
  int fd = fd_;
  fd_ = -1;
  return fd < 0 || close(fd) == 0;
}

ArchiveResult WriteAll(int fd, const unsigned char* data, size_t length) {
  for (size_t done = 0; done < length;) {
    ssize_t written = write(fd, data + done, length - done);
    if (written < 0 && errno != EINTR) return kArchiveWriteFailed;
    if (written > 0) done += static_cast<size_t>(written);
  }
  return kArchiveOk;
}

int CreateTemporary(int directory, std::string* name, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  static const std::string prefix = ".korvo-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = prefix + std::to_string(++counter) + ".part";
    int fd = openat(directory, name->c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool FinishFile(int fd, mode_t mode, mode_t mask, time_t mtime) {
  timespec times[2] = {{mtime, 0}, {mtime, 0}};
  return ((mode & ~mask) == mode || fchmod(fd, mode) == 0) &&
         futimens(fd, times) == 0;
}

void RunFileJob(FileJob& job) {
  std::vector<unsigned char> plain;
  ArchiveResult result =
      DecodeEntryData(job.form, *job.password, std::move(job.stored), &plain);
  job.stored = {};
  if (result == kArchiveOk) result = WriteTemporary(job, plain);
  plain = {};
  job.done.set_value(result);
}

}  // namespace korvo
