#include "platform/run_record.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace korvo {

namespace {

// "2026-12-16 17:30:01.123 korvo[4711] "
std::string LinePrefix() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  size_t length = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char rest[64];
  snprintf(rest, sizeof rest, ".%03d korvo[%d] ",
           static_cast<int>(now.tv_usec / 1000), static_cast<int>(getpid()));
  return std::string(stamp, length) + rest;
}

}  // namespace

RunRecord::RunRecord(int fd, bool owned) : fd_(fd), owned_(owned) {}

RunRecord::~RunRecord() {
  if (owned_) close(fd_);
}

std::unique_ptr<RunRecord> RunRecord::Open(const std::string& target,
                                           int* error_code) {
  if (target == "-") return std::make_unique<RunRecord>(STDERR_FILENO, false);
  int fd =
      open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error_code = errno;
    return nullptr;
  }
  return std::make_unique<RunRecord>(fd, true);
}

void RunRecord::Write(std::string_view kind, std::string_view text) {
  std::string line = LinePrefix();
  line.append(kind).append(": ");
  for (char c : text) {
    bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    line.push_back(control ? '?' : c);
  }
  line.push_back('\n');
  // One call: with O_APPEND the whole line lands at the end of the file.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace korvo
