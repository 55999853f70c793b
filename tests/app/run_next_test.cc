// Which command line RUNNEXT starts, recorded by a launcher that starts
// nothing; the real start is covered by the end-to-end runs.
#include "app/run_next.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process_launcher.h"

namespace korvo {
namespace {

class RecordingLauncher : public ProcessLauncher {
 public:
  void StartDetached(const std::string& command_line) override {
    started.push_back(command_line);
  }
  std::vector<std::string> started;
};

std::vector<std::string> Started(const std::string& command_text) {
  RecordingLauncher launcher;
  RunState run;
  run.services.launcher = &launcher;
  run.CommandLine = command_text;
  run.CommandIndex = 1;
  RunNext(run);
  return launcher.started;
}

using Lines = std::vector<std::string>;

TEST(RunNextTest, StartsProgramsAndBatchFilesAsWritten) {
  EXPECT_EQ(Started("RUNNEXT(job.exe)"), Lines{"job.exe"});
  EXPECT_EQ(Started("RUNNEXT(Job.Bat)"), Lines{"Job.Bat"});
  EXPECT_EQ(Started(R"(RUNNEXT("tool.exe -x /tmp/a  "))"),
            Lines{"tool.exe -x /tmp/a"});
  EXPECT_EQ(Started("RUNNEXT(TOOLS.EXE.OLD/run)"), Lines{"TOOLS.EXE.OLD/run"});
  EXPECT_EQ(Started("RUNNEXT(JOB.BATCH)"), Lines{"JOB.BATCH"});
}

TEST(RunNextTest, AnyOtherArgumentStartsTheDefaultProgram) {
  EXPECT_EQ(Started("RUNNEXT(report.pdf)"), Lines{"Zanthera.exe"});
  std::string long_name =
      std::string(96, 'a') + ".exe";  // 100 characters: cut to 99
  EXPECT_EQ(Started("RUNNEXT(" + long_name + ")"), Lines{"Zanthera.exe"});
  EXPECT_EQ(Started("RUNNEXT(" + std::string(94, 'a') + ".exe)"),
            Lines{std::string(94, 'a') + ".exe"});
}

TEST(RunNextTest, EmptyArgumentStartsNothing) {
  EXPECT_EQ(Started("RUNNEXT"), Lines{});
  EXPECT_EQ(Started("RUNNEXT()"), Lines{});
  EXPECT_EQ(Started("RUNNEXT(   )"), Lines{});
}

TEST(SplitCommandLineTest, BlanksSeparateAndQuotesGroup) {
  EXPECT_EQ(SplitCommandLine(R"(a  "b c" d"e f"g "")"),
            (Lines{"a", "b c", "de fg", ""}));
  EXPECT_EQ(SplitCommandLine("   "), Lines{});
}

}  // namespace
}  // namespace korvo
