// A close-down (SIGTERM) in the middle of a transfer, in real korvo runs
// against a slow FTP server: the transfer stops at once and fails the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "tests/support/ftp_server.h"
#include "tests/support/korvo_process.h"
#include "tests/support/signal_sender.h"

namespace korvo::testing {
namespace {

using std::chrono::milliseconds;

constexpr size_t kFileSize = 32 << 20;
// At this pace the file would take minutes.
constexpr int kBytesPerSecond = 256 << 10;

class CloseDownRunTest : public ::testing::Test {
 protected:
  CloseDownRunTest() : server_(SlowServer()) {}

  static FtpServerOptions SlowServer() {
    FtpServerOptions options;
    options.rate_limit = kBytesPerSecond;
    return options;
  }

  std::string LogOn(const std::string& commands) const {
    return "SET(127.0.0.1," + std::to_string(server_.port()) + "," + kFtpUser +
           "," + kFtpPassword + ",,1,10) LOGON " + commands;
  }

  // Runs `commands` and sends SIGTERM one second in. Returns the run and
  // stores how long after the signal it ended.
  KorvoRun RunAndTerminate(const std::string& commands,
                           milliseconds* after_signal) {
    SignalSender sender({SIGTERM}, milliseconds(1000));
    KorvoOptions options;
    options.timeout = std::chrono::seconds(15);
    options.env.emplace("KORVO_LOG", "-");  // the record shows the error text
    sender.Attach(&options);
    KorvoRun run = RunKorvo(LogOn(commands), options);
    auto ended = std::chrono::steady_clock::now();
    *after_signal =
        std::chrono::duration_cast<milliseconds>(ended - sender.Join());
    RecordProperty("ms_after_signal", static_cast<int>(after_signal->count()));
    return run;
  }

  TestFtpServer server_;
  TempDir local_;
};

TEST_F(CloseDownRunTest, SigtermStopsAnUploadAtOnceAndFailsTheRun) {
  WriteFile(local_.Join("big.bin"), RandomBytes(kFileSize, 7));
  milliseconds after_signal{};
  KorvoRun run = RunAndTerminate(
      "PUTFILE(big.bin, " + local_.Join("big.bin") + ") HIDESTATUS",
      &after_signal);
  EXPECT_EQ(run.exit_code, 1) << "an upload cut short is a failed upload";
  EXPECT_NE(
      run.output.find(
          "error: ERROR(Could not complete the upload of \"big.bin\": 12!)"),
      std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("command 4: HIDESTATUS"), std::string::npos);
  // Ends within a second of the signal, plus a margin for a busy machine.
  EXPECT_LT(after_signal, milliseconds(3000));
  EXPECT_LT(ReadFile(server_.Path("big.bin")).size(), kFileSize);
}

TEST_F(CloseDownRunTest, SigtermDuringADownloadFailsTheRunAndKeepsTheBytes) {
  std::string contents = RandomBytes(kFileSize, 7);
  WriteFile(server_.Path("big.bin"), contents);
  milliseconds after_signal{};
  KorvoRun run = RunAndTerminate(
      "GETFILE(big.bin, " + local_.Join("copy.bin") + ") HIDESTATUS",
      &after_signal);
  EXPECT_EQ(run.exit_code, 1) << "a download cut short is a failed download";
  EXPECT_NE(run.output.find("error: ERROR(Remote host closed connection: 12!)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("command 4: HIDESTATUS"), std::string::npos)
      << "the commands after it are skipped";
  EXPECT_LT(after_signal, milliseconds(3000));
  std::string received = ReadFile(local_.Join("copy.bin"));
  EXPECT_GT(received.size(), 0u) << "the bytes received are kept";
  EXPECT_LT(received.size(), kFileSize);
  EXPECT_TRUE(contents.compare(0, received.size(), received) == 0);
}

}  // namespace
}  // namespace korvo::testing
