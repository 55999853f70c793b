#include "tests/support/toolkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace korvo::testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "korvo-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

void WriteTree(const std::string& path, const std::string& contents) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  WriteFile(path, contents);
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> paths;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    paths.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout,
               const std::function<void()>& pause) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (pause) {
      pause();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

namespace {

// In the child: standard input (/dev/null unless a file is named), output into
// `output_fd`, then the folder and environment asked for, then the program.
[[noreturn]] void StartChild(std::vector<char*>& argv, int output_fd,
                             const ChildOptions& options) {
  int null_fd = open("/dev/null", O_RDWR);
  int input_fd = options.input_path.empty()
                     ? null_fd
                     : open(options.input_path.c_str(), O_RDONLY);
  dup2(input_fd, STDIN_FILENO);
  dup2(output_fd, STDOUT_FILENO);
  dup2(options.capture_stderr ? output_fd : null_fd, STDERR_FILENO);
  if (!options.working_directory.empty() &&
      chdir(options.working_directory.c_str()) != 0) {
    _exit(126);
  }
  for (const auto& [name, value] : options.env) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           const ChildOptions& options) {
  int out[2];
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) StartChild(pointers, out[1], options);
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  output_fd_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (output_fd_ >= 0) close(output_fd_);
}

bool ChildProcess::ReadSome(std::chrono::milliseconds wait) {
  if (output_fd_ < 0) return false;
  pollfd pfd{output_fd_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  ssize_t n = read(output_fd_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  close(output_fd_);
  output_fd_ = -1;
  return false;
}

bool ChildProcess::Reap(bool block) {
  if (ended_) return true;
  if (pid_ <= 0) return false;
  if (waitpid(pid_, &status_, block ? 0 : WNOHANG) != pid_) return false;
  ended_ = true;
  return true;
}

bool ChildProcess::ReadUntil(
    const std::function<bool(const std::string&)>& done,
    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(output_)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!ReadSome(std::chrono::milliseconds(20))) return done(output_);
  }
  return true;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      Reap(true);
      return -1;
    }
    if (output_fd_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      ReadSome(std::chrono::milliseconds(20));
    }
  }
  // What is left in the pipe, without waiting for programs the child
  // started (they may hold the pipe open after it has ended).
  for (;;) {
    pollfd pfd{output_fd_, POLLIN, 0};
    if (output_fd_ < 0 || poll(&pfd, 1, 0) <= 0) break;
    if (!ReadSome(std::chrono::milliseconds(0))) break;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace korvo::testing
