#include "archive/zip/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

namespace korvo {

int OpenRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    errno = EINVAL;
    fd = -1;
  }
  return fd;
}

namespace {

constexpr size_t kGrowthStep = 64 * 1024;

// Fills `bytes` from `fd`, growing it until the end of the file when
// `to_end`; returns false with errno set on a read error.
bool ReadAll(int fd, int64_t offset, bool to_end, std::vector<uint8_t>* bytes) {
  size_t done = 0;
  size_t limit = bytes->size() + static_cast<size_t>(kMaxGrowth);
  while (true) {
    if (done == bytes->size()) {
      if (!to_end) break;
      if (bytes->size() >= limit) {
        errno = EFBIG;
        return false;
      }
      bytes->resize(bytes->size() + kGrowthStep);
    }
    ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done,
                      static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes->resize(done);
  return true;
}

}  // namespace

FileRange ReadFileRange(const std::string& path, int64_t offset, int64_t length,
                        bool to_end) {
  FileRange range;
  int fd = OpenRegularFile(path);
  if (fd < 0) {
    range.zip_error = ZIP_ER_OPEN;
    range.system_error = errno;
    return range;
  }
  range.bytes.resize(static_cast<size_t>(length));
  if (!ReadAll(fd, offset, to_end, &range.bytes)) {
    range.zip_error = ZIP_ER_READ;
    range.system_error = errno;
    range.bytes.clear();
  }
  close(fd);
  return range;
}

}  // namespace korvo
