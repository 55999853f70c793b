// The entry of real korvo runs: help and version, command files, the record
// of a run (KORVO_LOG) and passwords from a netrc file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ftp_server.h"
#include "tests/support/korvo_process.h"

namespace korvo::testing {
namespace {

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EntryRunTest, HelpAndVersionPrintAndEndWithZero) {
  for (const char* word : {"--help", "-h"}) {
    KorvoRun run = RunKorvo(std::vector<std::string>{word});
    EXPECT_EQ(run.exit_code, 0) << word;
    EXPECT_TRUE(Holds(run.output, "Usage: korvo COMMAND...")) << run.output;
    EXPECT_TRUE(Holds(run.output, "GETFILE(remote file, local file)"));
    EXPECT_TRUE(Holds(run.output, "KORVO_LOG"));
    EXPECT_TRUE(Holds(run.output, "man korvo"));
  }
  KorvoRun run = RunKorvo(std::vector<std::string>{"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(
      std::regex_match(run.output, std::regex("korvo \\d+\\.\\d+\\.\\d+\n")))
      << run.output;
}

TEST(EntryRunTest, CommandFileBeyond4096CharactersWithComments) {
  TempDir dir;
  std::string body = "# the nightly batch\n  # FOO would fail\n";
  body += "HIDESTATUS(" + std::string(5000, 'x') + ")\nHIDESTATUS\n";
  WriteFile(dir.Join("good"), body);
  WriteFile(dir.Join("bad"), body + "FOO\n");
  EXPECT_EQ(RunKorvo("@" + dir.Join("good")).exit_code, 0);
  EXPECT_EQ(RunKorvo("@" + dir.Join("bad")).exit_code, 1)
      << "the command past 4096 characters ran";
  KorvoOptions from_input;
  from_input.input_path = dir.Join("bad");
  EXPECT_EQ(RunKorvo("@-", from_input).exit_code, 1);
  from_input.input_path = dir.Join("good");
  EXPECT_EQ(RunKorvo("@-", from_input).exit_code, 0);
}

TEST(EntryRunTest, CommandFileThatCannotBeReadFailsWithItsErrorText) {
  TempDir dir;
  WriteFile(dir.Join("huge"), std::string((1 << 20) + 1, ' '));
  struct {
    std::string name;
    std::string error;
  } cases[] = {
      {dir.Join("absent"), "ERROR(Could not read command file: \"" +
                               dir.Join("absent") + "\": 2!)"},
      {dir.path(),
       "ERROR(Could not read command file: \"" + dir.path() + "\": 21!)"},
      {dir.Join("huge"), "ERROR(Command file too large: \"" + dir.Join("huge") +
                             "\": more than 1048576 bytes!)"},
  };
  for (const auto& c : cases) {
    KorvoRun run = RunKorvo("@" + c.name);
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.output, "korvo: " + c.error + "\n");
  }
}

// "2026-12-16 17:55:02.977 korvo[30156] "
const std::regex kRecordLine(
    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} korvo\\[\\d+\\] "
    "[a-z0-9 ()]+: .*");

TEST(EntryRunTest, RecordOfRunsIsAppendedWithPasswordsMasked) {
  TestFtpServer server;
  TempDir dir;
  WriteFile(dir.Join("up.txt"), std::string(3000, 'x'));
  std::string record = dir.Join("korvo.log");
  KorvoOptions options;
  options.env["KORVO_LOG"] = record;
  options.working_directory = dir.path();
  KorvoRun first = RunKorvo(
      std::vector<std::string>{
          "SET(127.0.0.1," + std::to_string(server.port()) + ",user,secret)",
          "SET(127.0.0.1," + std::to_string(server.port()) + ",user,secret,,1)",
          "LOGON PUTFILE(up.txt, up.txt) IGNOREIFERROR DELETEDIR(nosuch)",
          "IGNOREIFERROR ZIPIT(z.zip, absent.txt, NEW, zippw)",
          "UNZIP(z.zip, out, unzippw)"},
      options);
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.output, "") << "a record in a file prints nothing";
  KorvoRun second = RunKorvo("HIDESTATUS", options);
  EXPECT_EQ(second.exit_code, 0);

  std::string text = ReadFile(record);
  for (const char* secret : {"secret", "zippw", "unzippw"})
    EXPECT_FALSE(Holds(text, secret)) << secret;
  std::vector<std::string> lines = Lines(text);
  for (const std::string& line : lines)
    EXPECT_TRUE(std::regex_match(line, kRecordLine)) << line;
  std::string expected[] = {
      "start: korvo ",
      "9 commands: SET SET LOGON PUTFILE IGNOREIFERROR DELETEDIR "
      "IGNOREIFERROR ZIPIT UNZIP",
      "command 1: SET(127.0.0.1, " + std::to_string(server.port()) +
          ", user, ***)",
      "log:   User: user",
      "command 3: LOGON",
      "log: LOGON succeded.",
      "transfer: PUTFILE \"up.txt\" \"up.txt\": 3000 bytes in ",
      "error (ignored): ERROR(Could not delete directory: \"nosuch\"",
      "command 8: ZIPIT(z.zip, absent.txt, NEW, ***)",
      "error (ignored): ERROR(ZipIt: Could not execute compression!)",
      "command 9: UNZIP(z.zip, out, ***)",
      "error: ERROR(UnZip: Could not execute extraction (1)!)",
      "end: exit code 1",
      "start: korvo 1.0.0, 1 commands: HIDESTATUS",
      "command 1: HIDESTATUS",
      "end: exit code 0",
  };
  size_t at = 0;
  for (const std::string& part : expected) {
    while (at < lines.size() && !Holds(lines[at], part)) ++at;
    EXPECT_LT(at, lines.size()) << "no line holds, in order: " << part << "\n"
                                << text;
  }
  struct stat status {};
  ASSERT_EQ(stat(record.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(EntryRunTest, RecordOnStandardError) {
  KorvoOptions options;
  options.env["KORVO_LOG"] = "-";
  KorvoRun run = RunKorvo("IGNOREIFERROR FOO BAR", options);
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 7u) << run.output;
  EXPECT_TRUE(Holds(lines[0], "start: korvo"));
  EXPECT_TRUE(Holds(lines[1], "command 1: IGNOREIFERROR"));
  EXPECT_TRUE(Holds(lines[2], "command 2: FOO"));
  EXPECT_TRUE(
      Holds(lines[3], "error (ignored): ERROR(Unknown command passed: FOO)"));
  EXPECT_TRUE(Holds(lines[4], "command 3: BAR"));
  EXPECT_TRUE(Holds(lines[5], "error: ERROR(Unknown command passed: BAR)"));
  EXPECT_TRUE(Holds(lines[6], "end: exit code 1"));
}

TEST(EntryRunTest, RecordThatCannotBeOpenedFailsTheRun) {
  TempDir dir;
  KorvoOptions options;
  options.env["KORVO_LOG"] = dir.Join("no/such/dir/log");
  KorvoRun run = RunKorvo("HIDESTATUS", options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "korvo: ERROR(Could not open log file: \"" +
                            dir.Join("no/such/dir/log") + "\": 2!)\n");
}

struct NetrcCase {
  const char* name;
  const char* netrc;  // %s stands for the user
  mode_t mode;
  const char* password;  // SET's argument 4
  int exit_code;
};

void PrintTo(const NetrcCase& c, std::ostream* os) { *os << c.name; }

class NetrcRunTest : public ::testing::TestWithParam<NetrcCase> {};

TEST_P(NetrcRunTest, LogsOnWithTheNetrcPassword) {
  TestFtpServer server;
  TempDir dir;
  std::string netrc = GetParam().netrc;
  WriteFile(dir.Join("netrc"), netrc);
  chmod(dir.Join("netrc").c_str(), GetParam().mode);
  KorvoOptions options;
  options.env["NETRC"] = dir.Join("netrc");
  options.env["KORVO_LOG"] = "-";
  KorvoRun run =
      RunKorvo("SET(127.0.0.1," + std::to_string(server.port()) + "," +
                   kFtpUser + "," + GetParam().password + ",,1) LOGON",
               options);
  EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.output;
  EXPECT_FALSE(Holds(run.output, kFtpPassword));
  if ((GetParam().mode & 044) != 0 && GetParam().password[0] == '\0') {
    EXPECT_TRUE(Holds(run.output, "error: ERROR(Refusing netrc file \"" +
                                      dir.Join("netrc") +
                                      "\": it holds a password and group or "
                                      "others may read it!)"))
        << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NetrcRunTest,
    ::testing::Values(
        NetrcCase{"Matched",
                  "machine other login user password wrong\n"
                  "machine 127.0.0.1 login user password secret\n",
                  0600, "", 0},
        NetrcCase{"Default",
                  "machine 127.0.0.1 login anna password wrong\n"
                  "default login user password secret\n",
                  0600, "", 0},
        NetrcCase{"NotMatched",
                  "machine 127.0.0.1 login anna password secret\n", 0600, "",
                  1},
        NetrcCase{"ReadableByOthers",
                  "machine 127.0.0.1 login user password secret\n", 0644, "",
                  1},
        NetrcCase{"PasswordGivenInSet",
                  "machine 127.0.0.1 login user password wrong\n", 0644,
                  "secret", 0}),
    [](const ::testing::TestParamInfo<NetrcCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
}  // namespace korvo::testing
