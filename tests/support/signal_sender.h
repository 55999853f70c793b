// Sends a signal to a korvo child process a while after it began to handle
// termination signals, for RunKorvo's on_started hook.
#ifndef KORVO_TESTS_SUPPORT_SIGNAL_SENDER_H_
#define KORVO_TESTS_SUPPORT_SIGNAL_SENDER_H_

#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/korvo_process.h"
#include "tests/support/toolkit.h"

namespace korvo::testing {

class SignalSender {
 public:
  // Sends each of `signals` to the child `delay` after it began to catch
  // SIGTERM. Counting from the start instead would race the loading of its
  // libraries on a busy machine, and a signal that came before korvo's own
  // first instruction would kill it whatever korvo does.
  SignalSender(std::vector<int> signals, std::chrono::milliseconds delay)
      : signals_(std::move(signals)), delay_(delay) {}
  ~SignalSender() { Join(); }

  // Hooks the sender into `options`.
  void Attach(KorvoOptions* options) {
    options->on_started = [](int pid, void* self) {
      static_cast<SignalSender*>(self)->Start(pid);
    };
    options->context = this;
  }

  // Waits until the signals have gone out; returns when they were sent.
  std::chrono::steady_clock::time_point Join() {
    if (thread_.joinable()) thread_.join();
    return sent_at_;
  }

 private:
  void Start(int pid) {
    thread_ = std::thread([this, pid] {
      WaitUntil([pid] { return CatchesSigterm(pid); },
                std::chrono::seconds(10));
      std::this_thread::sleep_for(delay_);
      sent_at_ = std::chrono::steady_clock::now();
      for (int signal_number : signals_) kill(pid, signal_number);
    });
  }

  // Whether process `pid` has a handler for SIGTERM (its SigCgt mask).
  static bool CatchesSigterm(int pid) {
    std::istringstream status(
        ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (SIGTERM - 1)) & 1) != 0;
    }
    return false;
  }

  std::vector<int> signals_;
  std::chrono::milliseconds delay_;
  std::thread thread_;
  std::chrono::steady_clock::time_point sent_at_{};
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_SIGNAL_SENDER_H_
