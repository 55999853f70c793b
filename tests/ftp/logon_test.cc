// SET, LOGON and closing the connection, in process (where the log and the
// library calls show) and end to end.
#include "ftp/logon.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/status_window.h"
#include "ftp/client/ftp_client.h"
#include "tests/support/forwarding_ftp.h"
#include "tests/support/ftp_server.h"
#include "tests/support/in_process_run.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

// A loopback port where nothing listens.
int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string SetCommand(int port, const std::string& password = kFtpPassword,
                       const std::string& rest = "1,10,,1") {
  return "SET(127.0.0.1," + std::to_string(port) + "," + kFtpUser + "," +
         password + ",," + rest + ")";
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

// Records the calls that matter for logging on, forwarding them all.
class RecordingFtp : public ForwardingFtp {
 public:
  using ForwardingFtp::ForwardingFtp;
  int FtpConnectA(const std::string& host, int port, const std::string& user,
                  const std::string& password, int timeout_seconds, int passive,
                  int reserved) override {
    calls.push_back("connect " + user + " " + password + " timeout " +
                    std::to_string(timeout_seconds) + " passive " +
                    std::to_string(passive));
    return ForwardingFtp::FtpConnectA(host, port, user, password,
                                      timeout_seconds, passive, reserved);
  }
  int FtpSetPassiveMode(int handle, int passive) override {
    calls.push_back("passive " + std::to_string(passive));
    return ForwardingFtp::FtpSetPassiveMode(handle, passive);
  }
  int FtpDisconnect(int handle) override {
    calls.push_back("disconnect");
    return ForwardingFtp::FtpDisconnect(handle);
  }
  std::vector<std::string> calls;
};

class FailingStartFtp : public ForwardingFtp {
 public:
  using ForwardingFtp::ForwardingFtp;
  int FtpInitializeA() override { return 0; }
  int FtpGetLastError() override { return 7; }
};

// SET on its own: what it stores and what it logs.
struct SetCase {
  std::string arguments;
  HostSettings expected;
  std::vector<std::string> log;
};

void PrintTo(const SetCase& c, std::ostream* out) {
  *out << "SET" << c.arguments.substr(0, 50);
}

class SetHostTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetHostTest, StoresAndLogsTheHostData) {
  unsetenv(kAnonymousPasswordVariable);
  RecordingStatusView view;
  StatusWindow window(&view, nullptr);
  RunState run;
  run.services.window = &window;
  run.Host.Account = "left over from an earlier SET";
  run.CommandLine = std::string("SET") + GetParam().arguments;
  run.CommandIndex = 1;
  SetHost(run);
  const HostSettings& expected = GetParam().expected;
  EXPECT_EQ(run.Host.HostName, expected.HostName);
  EXPECT_EQ(run.Host.HostPort, expected.HostPort);
  EXPECT_EQ(run.Host.UserName, expected.UserName);
  EXPECT_EQ(run.Host.Password, expected.Password);
  EXPECT_EQ(run.Host.Account, expected.Account);
  EXPECT_EQ(run.Host.ConnectAttempts, expected.ConnectAttempts);
  EXPECT_EQ(run.Host.ConnectTimeout, expected.ConnectTimeout);
  EXPECT_EQ(run.Host.PassiveMode, expected.PassiveMode);
  EXPECT_EQ(view.log, GetParam().log);
}

const std::string kUser41(41, 'u');
const std::string kUser40(40, 'u');

INSTANTIATE_TEST_SUITE_P(
    Arguments, SetHostTest,
    ::testing::Values(
        SetCase{"(ftp.example.org,2121,bob,pw,acct,3,10,ignored,1)",
                {"ftp.example.org", 2121, "bob", "pw", "acct", 3, 10, 1},
                {"Setting host data:", "  Host Name: ftp.example.org",
                 "  Host Port: 2121", "  User: bob", "  Account: acct",
                 "  Passive"}},
        SetCase{"(host)",
                {"host", 0, "anonymous", "guest@korvo.io", "", 0, 30, 0},
                {"Setting host data:", "  Host Name: host", "  Host Port: 0",
                 "  User: anonymous"}},
        SetCase{"(h,21,,,,2,0,,256)",
                {"h", 21, "anonymous", "guest@korvo.io", "", 2, 30, 0},
                {"Setting host data:", "  Host Name: h", "  Host Port: 21",
                 "  User: anonymous"}},
        SetCase{"(h,21,u,p,,1,-5,,257)",
                {"h", 21, "u", "p", "", 1, -5, 1},
                {"Setting host data:", "  Host Name: h", "  Host Port: 21",
                 "  User: u", "  Passive"}},
        SetCase{"(h,21," + kUser41 + ",p)",
                {"h", 21, kUser40, "p", "", 0, 30, 0},
                {"Setting host data:", "  Host Name: h", "  Host Port: 21",
                 "  User: " + kUser40}}),
    [](const ::testing::TestParamInfo<SetCase>& c) {
      return TestName("SET" + c.param.arguments);
    });

TEST(AnonymousPasswordTest, EnvironmentReplacesTheDefault) {
  unsetenv(kAnonymousPasswordVariable);
  EXPECT_EQ(AnonymousPassword(), "guest@korvo.io");
  EXPECT_EQ(std::string(kDefaultAnonymousPassword).size(), 14u);
  setenv(kAnonymousPasswordVariable, "ops@example.org", 1);
  EXPECT_EQ(AnonymousPassword(), "ops@example.org");
  setenv(kAnonymousPasswordVariable, "", 1);
  EXPECT_EQ(AnonymousPassword(), "guest@korvo.io");
  unsetenv(kAnonymousPasswordVariable);
}

class LogonTest : public ::testing::Test {
 protected:
  FtpClient client_;
  RecordingFtp ftp_{&client_};
};

TEST_F(LogonTest, SucceedsAndNeverLogsThePassword) {
  TestFtpServer server;
  InProcessResult run =
      RunInProcess(SetCommand(server.port()) + " LOGON GETDIRECTORY", &ftp_);
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(Has(run.log, "LOGON succeded."));
  for (const std::string& line : run.log) {
    EXPECT_EQ(line.find(kFtpPassword), std::string::npos) << line;
  }
  // Closed at the end of the run.
  EXPECT_EQ(server.ReceivedCommands().back(), "QUIT");
}

TEST_F(LogonTest, WrongPasswordReportsTheServersCodeAndDisconnects) {
  TestFtpServer server;
  InProcessResult run =
      RunInProcess(SetCommand(server.port(), "wrong") + " LOGON", &ftp_);
  EXPECT_EQ(run.error_text, "ERROR(Could not Log On to Remote Host: 530!) ");
  EXPECT_FALSE(Has(run.log, "LOGON succeded."));
  EXPECT_EQ(ftp_.calls.back(), "disconnect");
}

TEST_F(LogonTest, NobodyListeningFailsAfterTheGivenAttempts) {
  InProcessResult run = RunInProcess(
      SetCommand(UnusedPort(), kFtpPassword, "3,5") + " LOGON", &ftp_);
  EXPECT_EQ(run.error_text, "ERROR(Could not Connect to Remote Host!) ");
  EXPECT_EQ(ftp_.calls.size(), 3u);
  EXPECT_EQ(ftp_.calls[0], "connect user secret timeout 5 passive 0");
}

TEST_F(LogonTest, NoAttemptsMeansNoConnection) {
  TestFtpServer server;
  for (const char* attempts : {"0", "", "-2"}) {
    ftp_.calls.clear();
    InProcessResult run = RunInProcess(
        SetCommand(server.port(), kFtpPassword, std::string(attempts) + ",5") +
            " LOGON",
        &ftp_);
    EXPECT_EQ(run.error_text, "ERROR(Could not Connect to Remote Host!) ")
        << attempts;
    EXPECT_TRUE(ftp_.calls.empty()) << attempts;
  }
  EXPECT_TRUE(server.ReceivedCommands().empty());
}

TEST_F(LogonTest, DefaultsReachTheLibrary) {
  TestFtpServer server;
  // Anonymous, time-out 30, ninth argument 256: not passive.
  InProcessResult run = RunInProcess(
      "SET(127.0.0.1," + std::to_string(server.port()) + ",,,,1,,,256) LOGON",
      &ftp_);
  EXPECT_EQ(run.error_text, "");
  EXPECT_EQ(ftp_.calls,
            (std::vector<std::string>{
                "connect anonymous guest@korvo.io timeout 30 passive 0",
                "disconnect"}));
  EXPECT_TRUE(Has(server.ReceivedCommands(), "USER anonymous"));
}

TEST_F(LogonTest, PassiveFlagSetsPassiveModeAfterLogon) {
  TestFtpServer server;
  InProcessResult run = RunInProcess(
      SetCommand(server.port(), kFtpPassword, "1,5,,3") + " LOGON", &ftp_);
  EXPECT_EQ(run.error_text, "");
  EXPECT_EQ(ftp_.calls,
            (std::vector<std::string>{"connect user secret timeout 5 passive 3",
                                      "passive 3", "disconnect"}));
}

TEST_F(LogonTest, LogonWhileConnectedClosesTheFirstConnection) {
  TestFtpServer server;
  InProcessResult run =
      RunInProcess(SetCommand(server.port()) + " LOGON " +
                       SetCommand(UnusedPort(), kFtpPassword, "1,5") + " LOGON",
                   &ftp_);
  EXPECT_EQ(run.error_text, "ERROR(Could not Connect to Remote Host!) ");
  EXPECT_EQ(ftp_.calls,
            (std::vector<std::string>{
                "connect user secret timeout 10 passive 1", "passive 1",
                "disconnect", "connect user secret timeout 5 passive 0"}));
  EXPECT_EQ(server.ReceivedCommands().back(), "QUIT");
}

TEST_F(LogonTest, LibraryThatDoesNotStartEndsTheRunBeforeAnyCommand) {
  TestFtpServer server;
  FailingStartFtp failing(&client_);
  InProcessResult run = RunInProcess(
      SetCommand(server.port()) + " LOGON NOSUCHCOMMAND", &failing);
  EXPECT_EQ(run.error_text, "ERROR(Could not Initialize FTP: 7) ");
  EXPECT_TRUE(server.ReceivedCommands().empty());
}

TEST_F(LogonTest, DisconnectWithoutConnectionOnlyClearsTheFlags) {
  RunState run;
  run.services.ftp = &ftp_;
  run.FtpHandle = 5;
  run.DropConnection = 1;
  Disconnect(run);
  EXPECT_TRUE(ftp_.calls.empty());
  EXPECT_EQ(run.DropConnection, 0);
  EXPECT_EQ(run.FtpHandle, 5);
}

TEST(LogonRunTest, SilentServerFailsWithinTheTimeout) {
  FtpServerOptions options;
  options.silent = true;
  TestFtpServer server(options);
  KorvoOptions run_options;
  run_options.timeout = std::chrono::seconds(15);
  KorvoRun run = RunKorvo(
      SetCommand(server.port(), kFtpPassword, "2,1") + " LOGON", run_options);
  EXPECT_EQ(run.exit_code, 1);  // not killed: it gave up by itself
}

TEST(LogonRunTest, ExitCodeFollowsTheLogon) {
  TestFtpServer server;
  KorvoRun good = RunKorvo(SetCommand(server.port()) + " LOGON GETDIRECTORY");
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(good.output, "") << "korvo prints nothing";
  EXPECT_EQ(RunKorvo(SetCommand(server.port(), "bad") + " LOGON").exit_code, 1);
  EXPECT_EQ(RunKorvo(SetCommand(server.port(), "bad") + " IGNOREIFERROR LOGON")
                .exit_code,
            0);
  EXPECT_EQ(RunKorvo("LOGON").exit_code, 1);  // no SET: no attempt
}

}  // namespace
}  // namespace korvo::testing
