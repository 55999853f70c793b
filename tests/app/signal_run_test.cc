// Termination signals in real korvo runs: those ignored at the start stay
// ignored, and one that arrives during start-up ends the run normally.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/ftp_server.h"
#include "tests/support/korvo_process.h"
#include "tests/support/signal_sender.h"

namespace korvo::testing {
namespace {

using std::chrono::milliseconds;

// Ignores `signals` in this process while it lives, so that a child started
// meanwhile inherits them ignored, as under nohup.
class IgnoredSignals {
 public:
  explicit IgnoredSignals(std::vector<int> signals) : signals_(signals) {
    for (int s : signals_) signal(s, SIG_IGN);
  }
  ~IgnoredSignals() {
    for (int s : signals_) signal(s, SIG_DFL);
  }

 private:
  std::vector<int> signals_;
};

TEST(SignalRunTest, SignalsIgnoredAtTheStartStayIgnored) {
  // LOGON waits two seconds for a greeting that never comes; the signals
  // arrive meanwhile, and the command after it still runs.
  FtpServerOptions silent;
  silent.silent = true;
  TestFtpServer server(silent);
  SignalSender sender({SIGINT, SIGHUP}, milliseconds(600));
  KorvoOptions options;
  sender.Attach(&options);
  KorvoRun run = [&] {
    IgnoredSignals ignored({SIGINT, SIGHUP});
    return RunKorvo("SET(127.0.0.1," + std::to_string(server.port()) +
                        ",,,,1,2) IGNOREIFERROR LOGON NOSUCH",
                    options);
  }();
  EXPECT_EQ(run.exit_code, 1) << "NOSUCH ran: the run was not ended early";
}

TEST(SignalRunTest, SigtermNotIgnoredStillEndsTheRun) {
  FtpServerOptions silent;
  silent.silent = true;
  TestFtpServer server(silent);
  SignalSender sender({SIGTERM}, milliseconds(600));
  KorvoOptions options;
  sender.Attach(&options);
  IgnoredSignals ignored({SIGINT, SIGHUP});
  KorvoRun run = RunKorvo("SET(127.0.0.1," + std::to_string(server.port()) +
                              ",,,,1,2) IGNOREIFERROR LOGON NOSUCH",
                          options);
  EXPECT_EQ(run.exit_code, 0) << "the close-down skipped NOSUCH";
}

// A TCP port on loopback that completes connections and never answers: an
// X display there keeps the display probe waiting.
class DeadDisplay {
 public:
  DeadDisplay() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (display_ = 40; display_ < 100; ++display_) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + display_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
              0 &&
          listen(fd_, 8) == 0) {
        return;
      }
    }
    display_ = -1;
  }
  ~DeadDisplay() { close(fd_); }
  std::string Name() const { return "127.0.0.1:" + std::to_string(display_); }
  bool ok() const { return display_ > 0; }

 private:
  int fd_ = -1;
  int display_ = -1;
};

TEST(SignalRunTest, SigtermDuringStartUpEndsTheRunNormally) {
  DeadDisplay display;
  ASSERT_TRUE(display.ok());
  SignalSender sender({SIGTERM}, milliseconds(300));
  KorvoOptions options;
  options.env = {{"KORVO_VIEW", ""},
                 {"DISPLAY", display.Name()},
                 {"WAYLAND_DISPLAY", ""},
                 {"QT_QPA_PLATFORM", ""}};
  // The probe of the dead display alone would take ten seconds.
  options.timeout = std::chrono::seconds(6);
  sender.Attach(&options);
  KorvoRun run = RunKorvo("FOO", options);
  EXPECT_EQ(run.exit_code, 0)
      << "ended by the close-down before FOO, not killed by the signal";
  EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace korvo::testing
