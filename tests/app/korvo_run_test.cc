// End-to-end runs of the korvo program: exit codes and visible effects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

struct ExitCase {
  const char* command_text;
  int exit_code;
};

class ExitCodeTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodeTest, EndsWithTheCodeItsErrorsGive) {
  KorvoRun run = RunKorvo(GetParam().command_text);
  EXPECT_EQ(run.exit_code, GetParam().exit_code) << GetParam().command_text;
  EXPECT_EQ(run.output, "") << "korvo prints nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExitCodeTest,
    ::testing::Values(ExitCase{"", 0}, ExitCase{"   ", 0}, ExitCase{"FOO", 1},
                      ExitCase{"IGNOREIFERROR FOO", 0},
                      ExitCase{"IGNOREIFERROR IGNOREIFERROR FOO BAR", 1},
                      ExitCase{"IGNOREIFERROR FOO BAR", 1},
                      ExitCase{"ignoreiferror foo", 0},
                      ExitCase{"PAUSE EXIT IGNOREIFERROR", 0},
                      ExitCase{"SHOWSTATUS(x) PAUSE EXIT HIDESTATUS", 0},
                      ExitCase{"LOGONX", 1}, ExitCase{"EXITNOW", 1},
                      ExitCase{"HIDESTATUS NOSUCH", 1},
                      ExitCase{"A B(x Z",
                               1},  // the unclosed list ends the commands
                      ExitCase{"B(x Z", 0}),
    NameBy(&ExitCase::command_text));

TEST(KorvoRunTest, ProgramNameAsFirstParameterIsSkipped) {
  // Twelve characters go with the name, as many as the quoted name and a
  // blank: after the bare name, the first two letters of the next word too.
  EXPECT_EQ(
      RunKorvo(std::vector<std::string>{"KORVO.EXE", "XXHIDESTATUS"}).exit_code,
      0);
  EXPECT_EQ(
      RunKorvo(std::vector<std::string>{"KORVO.EXE", "HIDESTATUS"}).exit_code,
      1);
  // Another case or a path in front: the name counts as the first command.
  EXPECT_EQ(
      RunKorvo(std::vector<std::string>{"korvo.exe", "HIDESTATUS"}).exit_code,
      1);
}

TEST(KorvoRunTest, CommandTextIsCutAt4096Characters) {
  std::string padding(4096 - 11, ' ');
  std::string text = "HIDESTATUS" + padding;      // 4095 characters
  EXPECT_EQ(RunKorvo(text + "X").exit_code, 1);   // X is the 4096th: kept
  EXPECT_EQ(RunKorvo(text + " X").exit_code, 0);  // X is the 4097th: cut
  // After the skipped name only 4083 characters are kept.
  std::string after_name = "HIDESTATUS" + std::string(4083 - 10, ' ');
  EXPECT_EQ(
      RunKorvo(std::vector<std::string>{"KORVO.EXE", "XX" + after_name + "X"})
          .exit_code,
      0);
  EXPECT_EQ(RunKorvo(std::vector<std::string>{
                         "KORVO.EXE", "XX" + after_name.substr(0, 4082) + "X"})
                .exit_code,
            1);
}

TEST(KorvoRunTest, RunNextStartsABatchFileThatOutlivesKorvo) {
  TempDir dir;
  // The script waits until korvo has ended, then records its parameters.
  WriteFile(dir.Join("next.BAT"),
            "sleep 0.5\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n");
  KorvoOptions options;
  options.working_directory = dir.path();
  KorvoRun run = RunKorvo("RUNNEXT(next.BAT one \"two words\") FOO", options);
  EXPECT_EQ(run.exit_code, 1);  // the commands after RUNNEXT go on at once
  EXPECT_EQ(ReadFile(dir.Join("ran.txt")), "");
  WaitUntil([&] { return !ReadFile(dir.Join("ran.txt")).empty(); },
            std::chrono::seconds(5));
  EXPECT_EQ(ReadFile(dir.Join("ran.txt")), "one|two words|");
}

TEST(KorvoRunTest, RunNextStartsAProgramFromPath) {
  TempDir dir;
  WriteFile(dir.Join("tool.exe"), "#!/bin/sh\ntouch \"$1\"\n");
  chmod(dir.Join("tool.exe").c_str(), 0755);
  KorvoOptions options;
  options.working_directory = dir.path();
  options.env["PATH"] = dir.path() + ":/usr/bin:/bin";
  EXPECT_EQ(
      RunKorvo("RUNNEXT(tool.exe " + dir.Join("made") + ")", options).exit_code,
      0);
  WaitUntil([&] { return access(dir.Join("made").c_str(), F_OK) == 0; },
            std::chrono::seconds(5));
  EXPECT_EQ(access(dir.Join("made").c_str(), F_OK), 0);
}

TEST(KorvoRunTest, RunNextStartsTheDefaultProgramForOtherFiles) {
  TempDir dir;
  WriteFile(dir.Join("Zanthera.exe"),
            "#!/bin/sh\ntouch \"$(dirname \"$0\")/default-ran$#\"\n");
  chmod(dir.Join("Zanthera.exe").c_str(), 0755);
  KorvoOptions options;
  options.env["PATH"] = dir.path() + ":/usr/bin:/bin";
  EXPECT_EQ(
      RunKorvo("RUNNEXT(notes.txt) RUNNEXT(nosuch.exe) RUNNEXT()", options)
          .exit_code,
      0);
  std::string made = dir.Join("default-ran0");  // started without parameters
  WaitUntil([&] { return access(made.c_str(), F_OK) == 0; },
            std::chrono::seconds(5));
  EXPECT_EQ(access(made.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace korvo::testing
