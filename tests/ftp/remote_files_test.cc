// The remote file and directory commands against a real server: log lines,
// messages and the effect on the server's tree.
#include "ftp/remote_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ftp/client/ftp_client.h"
#include "tests/support/ftp_server.h"
#include "tests/support/in_process_run.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class RemoteFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(server_.Path("here.txt"), "12345");
    mkdir(server_.Path("full").c_str(), 0755);
    WriteFile(server_.Path("full/inside.txt"), "x");
  }

  // Runs `commands` after a logon; the log from "LOGON succeded." on.
  InProcessResult Run(const std::string& commands) {
    InProcessResult run =
        RunInProcess("SET(127.0.0.1," + std::to_string(server_.port()) +
                         ",user,secret,,1,10,,1) LOGON " + commands,
                     &client_);
    auto logon = std::find(run.log.begin(), run.log.end(), "LOGON succeded.");
    EXPECT_NE(logon, run.log.end());
    if (logon != run.log.end()) run.log.erase(run.log.begin(), logon + 1);
    return run;
  }

  TestFtpServer server_;
  FtpClient client_;
};

// One command's run: the log lines after the logon, the error text, and
// what the server's tree then holds.
struct CommandCase {
  const char* commands;
  std::vector<std::string> log;
  const char* error_text;
  const char* present;  // a path that exists afterwards ("" for none)
  const char* absent;   // a path that does not ("" for none)
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.commands; }

class RemoteCommandTest : public RemoteFilesTest,
                          public ::testing::WithParamInterface<CommandCase> {};

TEST_P(RemoteCommandTest, LogsReportsAndChangesTheTree) {
  const CommandCase& c = GetParam();
  InProcessResult run = Run(c.commands);
  EXPECT_EQ(run.log, c.log);
  EXPECT_EQ(run.error_text, c.error_text);
  if (*c.present) {
    EXPECT_TRUE(Exists(server_.Path(c.present))) << c.present;
  }
  if (*c.absent) {
    EXPECT_FALSE(Exists(server_.Path(c.absent))) << c.absent;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RemoteCommandTest,
    ::testing::Values(
        CommandCase{"FILEEXISTS(here.txt)",
                    {"The \"here.txt\" file exists on the host computer."},
                    "",
                    "here.txt",
                    ""},
        CommandCase{"FILEEXISTS(missing.txt) MAKEDIR(after)",
                    {"ERROR(Remote file not found: missing.txt (550)"},
                    "ERROR(Remote file not found: missing.txt (550) ",
                    "",
                    "after"},
        CommandCase{"IGNOREIFERROR FILEEXISTS(missing.txt) MAKEDIR(after)",
                    {"ERROR(Remote file not found: missing.txt (550)",
                     "Made the \"after\" directory on the host computer."},
                    "",
                    "after",
                    ""},
        CommandCase{"MAKEDIR(new)",
                    {"Made the \"new\" directory on the host computer."},
                    "",
                    "new",
                    ""},
        CommandCase{"MAKEDIR(full)",
                    {"ERROR(Could not make the directory: \"full\": 550!)"},
                    "ERROR(Could not make the directory: \"full\": 550!) ",
                    "full",
                    ""},
        CommandCase{"CHANGEDIR(full) DELETEFILE(inside.txt)",
                    {"Moved to the \"full\" directory on the host computer.",
                     "Deleted the \"inside.txt\" file on the host computer."},
                    "",
                    "full",
                    "full/inside.txt"},
        CommandCase{"CHANGEDIR(nowhere)",
                    {"ERROR(Could not change directory: \"nowhere\": 550!)"},
                    "ERROR(Could not change directory: \"nowhere\": 550!) ",
                    "",
                    ""},
        CommandCase{"MAKEDIR(empty) DELETEDIR(empty)",
                    {"Made the \"empty\" directory on the host computer.",
                     "Deleted the \"empty\" directory on the host computer."},
                    "",
                    "",
                    "empty"},
        CommandCase{"DELETEDIR(nowhere)",
                    {"ERROR(Could not delete directory: \"nowhere\": 550!)"},
                    "ERROR(Could not delete directory: \"nowhere\": 550!) ",
                    "",
                    ""},
        CommandCase{"DELETEFILE(here.txt)",
                    {"Deleted the \"here.txt\" file on the host computer."},
                    "",
                    "",
                    "here.txt"},
        CommandCase{"DELETEFILE(missing.txt)",
                    {"ERROR(Could not delete file: \"missing.txt\": 550!)"},
                    "ERROR(Could not delete file: \"missing.txt\": 550!) ",
                    "",
                    ""},
        CommandCase{"RENAMEFILE(here.txt, full/moved.txt)",
                    {"Old: here.txt", "New: full/moved.txt",
                     "Renamed the \"here.txt\" file to \"full/moved.txt\" on "
                     "the host computer."},
                    "",
                    "full/moved.txt",
                    "here.txt"},
        CommandCase{"RENAMEFILE(missing.txt, other.txt)",
                    {"Old: missing.txt", "New: other.txt",
                     "ERROR(Could not rename the \"missing.txt\" file to "
                     "\"other.txt\": 550!)"},
                    "ERROR(Could not rename the \"missing.txt\" file to "
                    "\"other.txt\": 550!) ",
                    "",
                    "other.txt"}),
    NameBy(&CommandCase::commands));

TEST_F(RemoteFilesTest, GetDirectoryLogsTheLocalAndTheHostDirectory) {
  InProcessResult run = Run("CHANGEDIR(full) GETDIRECTORY");
  std::string local = std::filesystem::current_path().string();
  EXPECT_EQ(run.log,
            (std::vector<std::string>{
                "Moved to the \"full\" directory on the host computer.",
                "Current directories:", "  Local: " + local, "  Host: /full"}));
  EXPECT_EQ(run.error_text, "");
}

TEST_F(RemoteFilesTest, QuotesInTheHostDirectoryComeThroughSingle) {
  mkdir(server_.Path("say \"hi\"").c_str(), 0755);
  InProcessResult run = Run("CHANGEDIR(\"say \"hi\"\") GETDIRECTORY");
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "  Host: /say \"hi\"");
}

TEST_F(RemoteFilesTest, NamesAreCutTo255Characters) {
  std::string name(300, 'n');
  InProcessResult run = Run("MAKEDIR(" + name + ")");
  std::string cut = name.substr(0, 255);
  EXPECT_TRUE(IsDirectory(server_.Path(cut)));
  ASSERT_EQ(run.log.size(), 1u);
  // The log line itself holds at most 100 characters.
  EXPECT_EQ(run.log[0], ("Made the \"" + cut).substr(0, 100));
}

TEST_F(RemoteFilesTest, LineFeedInANameIsRefusedBeforeItIsSent) {
  InProcessResult run = Run("DELETEFILE(\"x\r\nDELE here.txt\")");
  EXPECT_EQ(run.error_text,
            "ERROR(Could not delete file: \"x\r\nDELE here.txt\": 6!) ");
  EXPECT_TRUE(Exists(server_.Path("here.txt")));
  for (const std::string& line : server_.ReceivedCommands()) {
    EXPECT_EQ(line.find("here.txt"), std::string::npos) << line;
  }
}

// Every command fails with its own message when no connection is open: 0
// before the first LOGON, -1 after one that failed, the old handle after a
// disconnect.
struct UnconnectedCase {
  const char* command;
  const char* error_text;
};

void PrintTo(const UnconnectedCase& c, std::ostream* out) { *out << c.command; }

class UnconnectedTest : public ::testing::TestWithParam<UnconnectedCase> {};

TEST_P(UnconnectedTest, FailsWithItsOwnMessage) {
  FtpClient client;
  for (const char* before :
       {"", "SET(127.0.0.1,1,u,p,,1,5) IGNOREIFERROR LOGON "}) {
    InProcessResult run =
        RunInProcess(std::string(before) + GetParam().command, &client);
    EXPECT_EQ(run.error_text, GetParam().error_text) << before;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnconnectedTest,
    ::testing::Values(
        UnconnectedCase{"FILEEXISTS(a)", "ERROR(Remote file not found: a (2) "},
        UnconnectedCase{"MAKEDIR(a)",
                        "ERROR(Could not make the directory: \"a\": 2!) "},
        UnconnectedCase{"CHANGEDIR(a)",
                        "ERROR(Could not change directory: \"a\": 2!) "},
        UnconnectedCase{"DELETEDIR(a)",
                        "ERROR(Could not delete directory: \"a\": 2!) "},
        UnconnectedCase{"GETDIRECTORY",
                        "ERROR(Could not get remote host directory: 2!) "},
        UnconnectedCase{"RENAMEFILE(a,b)",
                        "ERROR(Could not rename the \"a\" file to \"b\": 2!) "},
        UnconnectedCase{"DELETEFILE(a)",
                        "ERROR(Could not delete file: \"a\": 2!) "}),
    NameBy(&UnconnectedCase::command));

TEST(RemoteFilesRunTest, CommandsAfterADisconnectFail) {
  TestFtpServer server;
  WriteFile(server.Path("f.txt"), "x");
  std::string set =
      "SET(127.0.0.1," + std::to_string(server.port()) + ",user,secret,,1,10)";
  EXPECT_EQ(RunKorvo(set + " LOGON FILEEXISTS(f.txt)").exit_code, 0);
  // A second, failing LOGON closes the first connection.
  KorvoRun run = RunKorvo(set +
                          " LOGON SET(127.0.0.1,1,u,p,,1,5) "
                          "IGNOREIFERROR LOGON FILEEXISTS(f.txt)");
  EXPECT_EQ(run.exit_code, 1);
}

}  // namespace
}  // namespace korvo::testing
