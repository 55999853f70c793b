#include "platform/local_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvo {

namespace {

// Reads and appends of at least this many bytes go straight between the
// caller's memory and the file, not through the buffer.
constexpr int64_t kDirectBytes = kLocalFileBufferSize / 4;

constexpr unsigned kPipeSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

// splice refuses files whose file system cannot take part in it (EINVAL);
// those are read and written through the buffer instead.
bool SpliceRefused(int error_number) { return error_number == EINVAL; }

}  // namespace

LocalFileMapping::~LocalFileMapping() { Release(); }

void LocalFileMapping::Release() {
  if (base_ != nullptr) munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
  data_ = nullptr;
  size_ = 0;
}

bool LocalFile::Map(int64_t position, int64_t count,
                    LocalFileMapping* mapping) {
  mapping->Release();
  struct stat status;
  if (fstat(fd_, &status) != 0) return Fail(errno);
  int64_t offset = position - 1;
  int64_t available = static_cast<int64_t>(status.st_size) - offset;
  if (available <= 0) return Succeed();  // nothing left: an empty mapping
  int64_t size = std::min(count, available);
  // Mappings start on a page; the bytes before `offset` are skipped.
  static const int64_t page = sysconf(_SC_PAGESIZE);
  int64_t skip = offset % page;
  size_t length = static_cast<size_t>(skip + size);
  void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_,
                    offset - skip);
  if (base == MAP_FAILED) return Fail(errno);
  mapping->base_ = base;
  mapping->length_ = length;
  mapping->data_ = static_cast<const char*>(base) + skip;
  mapping->size_ = size;
  return Succeed();
}

LocalFile::~LocalFile() {
  if (IsOpen()) (void)Close();
}

bool LocalFile::Succeed() {
  error_code_ = 0;
  error_text_.clear();
  return true;
}

// The one place where the system's error numbers become ours.
bool LocalFile::Fail(int error_number) {
  error_code_ = error_number;
  error_text_ = strerror(error_number);
  return false;
}

bool LocalFile::Create(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(errno);
  if (close(fd) != 0) return Fail(errno);
  return Succeed();
}

bool LocalFile::Open(const std::string& path, LocalFileAccess access) {
  bool read_only = access == LocalFileAccess::kRead;
  // Appends go to the end through the file position, set there below:
  // splice cannot write to a file opened with O_APPEND.
  int flags = read_only ? O_RDONLY : O_RDWR;
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  // A directory opens for reading, but has no bytes to send.
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(fd);
    return Fail(EISDIR);
  }
  struct flock lock = {};
  lock.l_type = read_only ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;  // start 0 and length 0: the whole file
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int error_number = errno;
    close(fd);
    return Fail(error_number);
  }
  if (!read_only && lseek(fd, 0, SEEK_END) < 0) {
    int error_number = errno;
    close(fd);
    return Fail(error_number);
  }
  fd_ = fd;
  buffer_.resize(kLocalFileBufferSize);
  pending_ = cache_length_ = 0;
  return Succeed();
}

bool LocalFile::Size(int64_t* size) {
  struct stat status;
  if (fstat(fd_, &status) != 0) return Fail(errno);
  *size = static_cast<int64_t>(status.st_size) + pending_;
  return Succeed();
}

bool LocalFile::ReadAt(int64_t position, char* buffer, int64_t count,
                       int64_t* delivered) {
  *delivered = 0;
  if (!Flush()) return false;
  int64_t offset = position - 1;
  if (count >= kDirectBytes)
    return ReadDirect(offset, buffer, count, delivered) ? Succeed() : false;
  bool cached = offset >= cache_offset_ &&
                offset + count <= cache_offset_ + cache_length_;
  if (!cached && !FillReadCache(offset)) return false;
  int64_t available = cache_offset_ + cache_length_ - offset;
  *delivered = available < count ? (available > 0 ? available : 0) : count;
  if (*delivered > 0)
    memcpy(buffer, buffer_.data() + (offset - cache_offset_),
           static_cast<size_t>(*delivered));
  return Succeed();
}

bool LocalFile::ReadDirect(int64_t offset, char* buffer, int64_t count,
                           int64_t* delivered) {
  while (*delivered < count) {
    ssize_t n = pread(fd_, buffer + *delivered,
                      static_cast<size_t>(count - *delivered),
                      offset + *delivered);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    if (n == 0) break;
    *delivered += n;
  }
  return true;
}

// Fills the buffer with the file's bytes from `offset` on, up to its size or
// the end of the file.
bool LocalFile::FillReadCache(int64_t offset) {
  cache_offset_ = offset;
  cache_length_ = 0;
  return ReadDirect(offset, buffer_.data(), kLocalFileBufferSize,
                    &cache_length_);
}

bool LocalFile::Append(const char* data, int64_t count) {
  cache_length_ = 0;  // the file changes under what was read ahead
  if (pending_ + count > kLocalFileBufferSize && !Flush()) return false;
  if (count >= kDirectBytes)
    return Flush() && WriteAll(data, count) ? Succeed() : false;
  memcpy(buffer_.data() + pending_, data, static_cast<size_t>(count));
  pending_ += count;
  return Succeed();
}

bool LocalFile::AppendFromPipe(int pipe, int64_t count) {
  cache_length_ = 0;
  if (!Flush()) return false;
  while (count > 0) {
    ssize_t n = splice(pipe, nullptr, fd_, nullptr, static_cast<size_t>(count),
                       kPipeSpliceFlags);
    if (n > 0) {
      count -= n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe holds the bytes: an empty one (EAGAIN) or an end is a fault.
    if (n == 0 || errno == EAGAIN) return Fail(EIO);
    if (!SpliceRefused(errno)) return Fail(errno);
    return CopyPipeToFile(pipe, count) ? Succeed() : false;
  }
  return Succeed();
}

bool LocalFile::CopyPipeToFile(int pipe, int64_t count) {
  while (count > 0) {
    ssize_t n = read(pipe, buffer_.data(),
                     static_cast<size_t>(std::min(count, kLocalFileBufferSize)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    if (n == 0) return Fail(EIO);
    if (!WriteAll(buffer_.data(), n)) return false;
    count -= n;
  }
  return true;
}

bool LocalFile::Flush() {
  if (pending_ == 0) return true;
  int64_t count = pending_;
  pending_ = 0;  // what fails to be written is not offered again
  return WriteAll(buffer_.data(), count);
}

bool LocalFile::WriteAll(const char* data, int64_t count) {
  while (count > 0) {
    ssize_t n = write(fd_, data, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    if (n == 0) return Fail(EIO);
    data += n;
    count -= n;
  }
  return true;
}

bool LocalFile::Close() {
  if (!IsOpen()) return Succeed();
  bool flushed = Flush();
  int error_number = error_code_;
  // Closing releases the lock with the open file description.
  if (close(fd_) != 0 && flushed) {
    flushed = false;
    error_number = errno;
  }
  fd_ = -1;
  buffer_.clear();
  buffer_.shrink_to_fit();
  cache_length_ = 0;
  return flushed ? Succeed() : Fail(error_number);
}

}  // namespace korvo
