// The FTP commands against a scripted server that misbehaves: replies that
// never end or never stop, a flooded control connection, a transfer failed
// or stalled midway, an impostor on the data port, a size that does not
// match. Each run must end within its time-out plus a small allowance, with
// the right verdict and every byte that arrived kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ftp/client/ftp_client.h"
#include "tests/support/ftp_server.h"
#include "tests/support/in_process_run.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What closing a failed transfer may add to the time-out, and what process
// start, logon and scheduling on a loaded machine may add on top.
constexpr milliseconds kClosingAllowance{2000};
constexpr milliseconds kMargin{2000};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool AnyStartsWith(const std::vector<std::string>& lines,
                   const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind(prefix, 0) == 0;
  });
}

struct TimedResult {
  InProcessResult run;
  milliseconds elapsed{0};
};

class HostileServerTest : public ::testing::Test {
 protected:
  // SET with a time-out of `timeout` seconds and active data connections,
  // LOGON, then `commands`.
  std::string LogOn(const HostileFtpServer& server, int timeout,
                    const std::string& commands) const {
    return "SET(127.0.0.1," + std::to_string(server.port()) +
           ",user,secret,,1," + std::to_string(timeout) + ") LOGON " + commands;
  }

  // Runs `command_text` in this process with the real FTP client.
  TimedResult Run(const std::string& command_text) {
    FtpClient ftp;
    auto start = std::chrono::steady_clock::now();
    TimedResult result;
    result.run = RunInProcess(command_text, &ftp);
    result.elapsed = std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::now() - start);
    return result;
  }

  // The longest a run with time-out `timeout` may take.
  static milliseconds Bound(int timeout) {
    return seconds(timeout) + kClosingAllowance + kMargin;
  }

  TempDir local_;
};

// Replies that would never end: each is cut off by the size limits or by the
// one deadline of the reply, and the connection is not used again.
struct EndlessReplyCase {
  const char* name;
  const char* mode;
  int timeout;
  const char* commands;
  std::vector<std::string> logged;  // error lines logged on the way
  const char* error_text;           // the collected errors
};

void PrintTo(const EndlessReplyCase& c, std::ostream* out) { *out << c.name; }

class EndlessReplyTest
    : public HostileServerTest,
      public ::testing::WithParamInterface<EndlessReplyCase> {};

TEST_P(EndlessReplyTest, EndsWithinTheTimeOutAndBreaksTheConnection) {
  HostileFtpServer server({.mode = GetParam().mode});
  const int timeout = GetParam().timeout;
  TimedResult result = Run(LogOn(server, timeout, GetParam().commands));
  EXPECT_EQ(result.run.error_text, GetParam().error_text);
  for (const std::string& line : GetParam().logged)
    EXPECT_TRUE(Contains(result.run.log, line)) << line;
  EXPECT_LT(result.elapsed, Bound(timeout));
  EXPECT_FALSE(AnyStartsWith(server.ReceivedCommands(), "MKD"))
      << "nothing is sent on a connection left out of step";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EndlessReplyTest,
    ::testing::Values(
        EndlessReplyCase{"HugeMultiLineReply",
                         "huge-reply",
                         5,
                         "IGNOREIFERROR CHANGEDIR(d) MAKEDIR(x)",
                         {"ERROR(Could not change directory: \"d\": 8!)"},
                         "ERROR(Could not make the directory: \"x\": 5!) "},
        EndlessReplyCase{"LineWithoutEnd",
                         "endless-line",
                         5,
                         "IGNOREIFERROR CHANGEDIR(d) MAKEDIR(x)",
                         {"ERROR(Could not change directory: \"d\": 8!)"},
                         "ERROR(Could not make the directory: \"x\": 5!) "},
        EndlessReplyCase{"EndlessGreeting",
                         "endless-greeting",
                         5,
                         "MAKEDIR(x)",
                         {},
                         "ERROR(Could not Connect to Remote Host!) "},
        EndlessReplyCase{"GreetingThatKeepsAskingToWait",
                         "waiting-greeting",
                         2,
                         "MAKEDIR(x)",
                         {},
                         "ERROR(Could not Connect to Remote Host!) "}),
    NameBy(&EndlessReplyCase::name));

TEST_F(HostileServerTest, AFloodOnTheControlConnectionDoesNotStopTheDownload) {
  // 64 MB of replies arrive on the control connection while the file comes
  // on the data connection; both are read, the file completely.
  HostileFtpServer server({.mode = "flood-retr", .flood_mb = 64});
  const std::string contents = RandomBytes(4 * 1024 * 1024 + 3, 41);
  WriteFile(server.Path("r"), contents);
  TimedResult result =
      Run(LogOn(server, 10, "GETFILE(r, " + local_.Join("copy") + ")"));
  EXPECT_EQ(result.run.error_text, "");
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents)
      << ReadFile(local_.Join("copy")).size() << " bytes";
  EXPECT_LT(result.elapsed, Bound(10));
}

TEST_F(HostileServerTest, BytesThatFollowAFailureReplyStayInTheLocalFile) {
  // Half the file, then 426, then the other half before the data connection
  // closes: everything that arrived is kept.
  HostileFtpServer server({.mode = "abort-retr"});
  const std::string contents = RandomBytes(512 * 1024, 42);
  WriteFile(server.Path("r"), contents);
  TimedResult result =
      Run(LogOn(server, 5,
                "GETFILE(r, " + local_.Join("copy") + ") GETFILE(r, " +
                    local_.Join("again") + ")"));
  EXPECT_EQ(result.run.error_text,
            "ERROR(Remote host closed connection: 426!) ");
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents)
      << ReadFile(local_.Join("copy")).size() << " bytes";
  EXPECT_LT(result.elapsed, Bound(5));
  EXPECT_EQ(RunKorvo(LogOn(server, 5, "GETFILE(r, " + local_.Join("b") + ")"))
                .exit_code,
            1);
  EXPECT_TRUE(ReadFile(local_.Join("b")) == contents);
}

// In active mode a connection from another address reaches the data port
// first; it is refused, and the server's own is taken.
class ImpostorTest : public HostileServerTest,
                     public ::testing::WithParamInterface<bool> {};

TEST_P(ImpostorTest, OnlyTheServersOwnDataConnectionIsAccepted) {
  const bool download = GetParam();
  HostileFtpServer server({.mode = "impostor"});
  const std::string contents = RandomBytes(100000, 43);
  WriteFile(download ? server.Path("r") : local_.Join("source"), contents);
  const std::string command = download
                                  ? "GETFILE(r, " + local_.Join("copy") + ")"
                                  : "PUTFILE(r, " + local_.Join("source") + ")";
  TimedResult result = Run(LogOn(server, 5, command));
  EXPECT_EQ(result.run.error_text, "");
  EXPECT_TRUE(ReadFile(download ? local_.Join("copy") : server.Path("r")) ==
              contents);
  EXPECT_TRUE(Contains(server.ReceivedCommands(), "* impostor refused"));
  EXPECT_LT(result.elapsed, Bound(5));
}

INSTANTIATE_TEST_SUITE_P(Directions, ImpostorTest, ::testing::Bool(),
                         [](const auto& test) {
                           return std::string(test.param ? "Download"
                                                         : "Upload");
                         });

TEST_F(HostileServerTest, AStalledUploadEndsWithinItsTimeOut) {
  HostileFtpServer server({.mode = "stall-stor"});
  const std::string contents = RandomBytes(32 * 1024 * 1024, 44);
  WriteFile(local_.Join("source"), contents);
  TimedResult result =
      Run(LogOn(server, 3, "PUTFILE(r, " + local_.Join("source") + ")"));
  EXPECT_EQ(result.run.error_text,
            "ERROR(Remote host took no data for 3 seconds: \"r\"!) ");
  EXPECT_TRUE(ReadFile(server.Path("r")) == contents.substr(0, 65536));
  EXPECT_TRUE(ReadFile(local_.Join("source")) == contents);
  EXPECT_LT(result.elapsed, Bound(3));
}

TEST_F(HostileServerTest, AStalledDownloadEndsWithinItsTimeOut) {
  HostileFtpServer server({.mode = "stall-retr"});
  WriteFile(server.Path("r"), "never sent");
  WriteFile(local_.Join("copy"), "older contents");
  TimedResult result =
      Run(LogOn(server, 5, "GETFILE(r, " + local_.Join("copy") + ")"));
  EXPECT_EQ(result.run.error_text, "ERROR(Remote host closed connection: 4!) ");
  EXPECT_EQ(ReadFile(local_.Join("copy")), "");
  EXPECT_LT(result.elapsed, Bound(5));
}

// The server's SIZE reply is off by `offset` from the bytes it then sends.
class SizeMismatchTest : public HostileServerTest,
                         public ::testing::WithParamInterface<int> {};

TEST_P(SizeMismatchTest, BytesOtherThanTheSizeSaidFailTheDownloadAndStay) {
  HostileFtpServer server({.size_offset = GetParam()});
  const std::string contents = RandomBytes(30000, 45);
  WriteFile(server.Path("r"), contents);
  TimedResult result =
      Run(LogOn(server, 5,
                "GETFILE(r, " + local_.Join("copy") + ") GETFILE(r, " +
                    local_.Join("again") + ")"));
  EXPECT_EQ(result.run.error_text,
            "ERROR(Remote host closed connection: 11!) ");
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents);
  EXPECT_FALSE(Exists(local_.Join("again")))
      << "the connection is dropped after the failure";
  EXPECT_LT(result.elapsed, Bound(5));
  EXPECT_EQ(RunKorvo(LogOn(server, 5, "GETFILE(r, " + local_.Join("b") + ")"))
                .exit_code,
            1);
  EXPECT_TRUE(ReadFile(local_.Join("b")) == contents);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SizeMismatchTest,
                         ::testing::Values(100, -100), [](const auto& test) {
                           return std::string(test.param > 0 ? "FewerBytes"
                                                             : "MoreBytes");
                         });

}  // namespace
}  // namespace korvo::testing
