#include "platform/close_down_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace korvo {

namespace {

constexpr int kCloseDownSignals[] = {SIGTERM, SIGHUP, SIGINT};

int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t signalled = 0;
// The signals this process handles: those not ignored at its start.
volatile sig_atomic_t handled[3] = {0, 0, 0};

void OnCloseDownSignal(int) {
  int saved = errno;
  signalled = 1;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

bool IgnoredAtStart(int sig) {
  struct sigaction current = {};
  return sigaction(sig, nullptr, &current) == 0 &&
         current.sa_handler == SIG_IGN;
}

void BlockTerminalStops() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTTIN);
  sigaddset(&stops, SIGTTOU);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
}

}  // namespace

void InstallCloseDownSignals() {
  if (signal_pipe[0] >= 0) return;
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action = {};
  action.sa_handler = OnCloseDownSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking wait returns early and can look at the flag.
  for (size_t i = 0; i < std::size(kCloseDownSignals); ++i) {
    int sig = kCloseDownSignals[i];
    if (IgnoredAtStart(sig)) continue;
    handled[i] = 1;
    sigaction(sig, &action, nullptr);
  }
  BlockTerminalStops();
  // A record or a view on standard error whose reader has gone must not
  // end the run: the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
}

bool CloseDownSignalled() { return signalled != 0; }

void ForgetCloseDownSignals() {
  char buffer[64];
  while (signal_pipe[0] >= 0 &&
         read(signal_pipe[0], buffer, sizeof buffer) > 0) {
  }
  signalled = 0;
}

int CloseDownSignalDescriptor() { return signal_pipe[0]; }

void ResetCloseDownSignals() {
  for (size_t i = 0; i < std::size(kCloseDownSignals); ++i) {
    if (handled[i]) signal(kCloseDownSignals[i], SIG_DFL);
  }
}

}  // namespace korvo
