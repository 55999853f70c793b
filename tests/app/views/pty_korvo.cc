#include "tests/app/views/pty_korvo.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/korvo_process.h"

namespace korvo::testing {

namespace {

[[noreturn]] void StartKorvo(const std::string& command_text,
                             const std::map<std::string, std::string>& env,
                             const std::string& stdout_path) {
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KORVO_VIEW"}) {
    unsetenv(name);
  }
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  if (!stdout_path.empty()) {
    int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
  }
  std::string binary = KorvoBinary();
  execl(binary.c_str(), binary.c_str(), command_text.c_str(),
        static_cast<char*>(nullptr));
  _exit(127);
}

// Hands the terminal's foreground to a new process group that only sleeps
// (it ends with the terminal's hang-up when korvo, the session leader,
// ends), which leaves korvo a background job.
void GiveAwayForeground() {
  pid_t holder = fork();
  if (holder == 0) {
    setpgid(0, 0);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(holder, holder);
  tcsetpgrp(STDIN_FILENO, holder);
}

}  // namespace

PtyKorvo::PtyKorvo(const std::string& command_text,
                   const std::map<std::string, std::string>& env,
                   const std::string& stdout_path, PtyJob job) {
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ != 0) return;
  if (job == PtyJob::kBackground) GiveAwayForeground();
  StartKorvo(command_text, env, stdout_path);
}

PtyKorvo::~PtyKorvo() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
}

bool PtyKorvo::ReadSome(std::chrono::milliseconds wait) {
  pollfd pfd{master_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once korvo and its terminal are gone
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool PtyKorvo::Reap(bool block) {
  if (ended_) return true;
  int status = 0;
  if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  ended_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool PtyKorvo::WaitFor(const std::string& text,
                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!ReadSome(std::chrono::milliseconds(20))) return false;
  }
  return true;
}

void PtyKorvo::Type(const std::string& keys) {
  [[maybe_unused]] ssize_t n = write(master_, keys.data(), keys.size());
}

void PtyKorvo::Signal(int signal_number) { kill(pid_, signal_number); }

bool PtyKorvo::Running() {
  ReadSome(std::chrono::milliseconds(0));
  return !Reap(false);
}

int PtyKorvo::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      Reap(true);
      return -1;
    }
    ReadSome(std::chrono::milliseconds(10));
  }
  // Collect what korvo wrote last.
  for (;;) {
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || !ReadSome(std::chrono::milliseconds(0))) break;
  }
  return exit_code_;
}

}  // namespace korvo::testing
