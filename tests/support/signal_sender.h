// Sends a signal to a korvo child process a while after it started, for
// RunKorvo's on_started hook.
#ifndef KORVO_TESTS_SUPPORT_SIGNAL_SENDER_H_
#define KORVO_TESTS_SUPPORT_SIGNAL_SENDER_H_

#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/korvo_process.h"

namespace korvo::testing {

class SignalSender {
 public:
  // Sends each of `signals` to the child `delay` after it started.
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
      std::this_thread::sleep_for(delay_);
      sent_at_ = std::chrono::steady_clock::now();
      for (int signal_number : signals_) kill(pid, signal_number);
    });
  }

  std::vector<int> signals_;
  std::chrono::milliseconds delay_;
  std::thread thread_;
  std::chrono::steady_clock::time_point sent_at_{};
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_SIGNAL_SENDER_H_
