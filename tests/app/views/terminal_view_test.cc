// The views of real korvo runs: the terminal view on a pseudo-terminal, the
// window on the offscreen platform, and runs that have no view at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "tests/app/views/pty_korvo.h"
#include "tests/support/korvo_process.h"

namespace korvo::testing {
namespace {

using std::chrono::milliseconds;

constexpr char kCaption[] = "NEXAL File Compression and Transfer Utility";

// A display name no X server answers to.
constexpr char kNoSuchDisplay[] = ":4711";

// Gives korvo time in which it would end if it did not wait.
bool StillWaitsAfterAWhile(PtyKorvo& korvo) {
  std::this_thread::sleep_for(milliseconds(300));
  return korvo.Running();
}

TEST(TerminalViewTest, PausePromptsAndEnterGoesOn) {
  TempDir dir;
  PtyKorvo korvo("SHOWSTATUS(Nightly copy) PAUSE", {}, dir.Join("stdout"));
  ASSERT_TRUE(korvo.WaitFor("Press Enter to continue (PAUSE)"))
      << korvo.output();
  EXPECT_NE(korvo.output().find(kCaption), std::string::npos);
  EXPECT_NE(korvo.output().find("Nightly copy"), std::string::npos);
  EXPECT_TRUE(StillWaitsAfterAWhile(korvo));
  korvo.Type("\r");
  EXPECT_EQ(korvo.Wait(), 0) << korvo.output();
  EXPECT_EQ(ReadFile(dir.Join("stdout")), "")
      << "the view writes on standard error only";
}

TEST(TerminalViewTest, ExitWaitsLikePauseThenTheRestRuns) {
  PtyKorvo korvo("SHOWSTATUS Exit FOO");
  ASSERT_TRUE(korvo.WaitFor("Press Enter to continue (Exit)"))
      << korvo.output();
  EXPECT_TRUE(StillWaitsAfterAWhile(korvo));
  korvo.Type("\r");
  EXPECT_EQ(korvo.Wait(), 1) << "FOO ran after the pause";
  EXPECT_NE(korvo.output().find("ERROR(Unknown command passed: FOO)"),
            std::string::npos);
}

TEST(TerminalViewTest, SigtermDuringAPauseEndsTheRunWithoutError) {
  PtyKorvo korvo("SHOWSTATUS PAUSE FOO");
  ASSERT_TRUE(korvo.WaitFor("Press Enter to continue (PAUSE)"))
      << korvo.output();
  korvo.Signal(SIGTERM);
  EXPECT_EQ(korvo.Wait(), 0) << "FOO never ran";
}

TEST(TerminalViewTest, MessageBoxShowsTheErrorTextAndWaitsForEnter) {
  // The box is shown whether the window is or not.
  for (const char* commands :
       {"SHOWSTATUS MESSAGEONERROR FOO", "MESSAGEONERROR FOO"}) {
    PtyKorvo korvo(commands);
    ASSERT_TRUE(korvo.WaitFor("Press Enter to continue")) << korvo.output();
    EXPECT_NE(korvo.output().find("ON ERROR PAUSE"), std::string::npos);
    EXPECT_NE(korvo.output().find("ERROR(Unknown command passed: FOO)"),
              std::string::npos);
    EXPECT_TRUE(StillWaitsAfterAWhile(korvo)) << commands;
    korvo.Type("\r");
    EXPECT_EQ(korvo.Wait(), 1) << commands;
  }
}

TEST(TerminalViewTest, SigtermEndsAWaitingMessageBox) {
  PtyKorvo korvo("SHOWSTATUS MESSAGEONERROR FOO");
  ASSERT_TRUE(korvo.WaitFor("Press Enter to continue")) << korvo.output();
  korvo.Signal(SIGTERM);
  EXPECT_EQ(korvo.Wait(), 1);
}

TEST(TerminalViewTest, HiddenWindowShowsNothingAndDoesNotWait) {
  PtyKorvo korvo("PAUSE EXIT IGNOREIFERROR FOO");
  EXPECT_EQ(korvo.Wait(), 0);
  EXPECT_EQ(korvo.output(), "");
}

TEST(TerminalViewTest, ControlCharactersOfTheCommandLineDoNotReachTheTerminal) {
  PtyKorvo korvo("SHOWSTATUS(a\x1b]0;title\x07z) PAUSE");
  ASSERT_TRUE(korvo.WaitFor("Press Enter")) << korvo.output();
  EXPECT_NE(korvo.output().find("a?]0;title?z"), std::string::npos)
      << korvo.output();
  EXPECT_EQ(korvo.output().find("\x1b]0;"), std::string::npos);
  korvo.Type("\r");
  EXPECT_EQ(korvo.Wait(), 0);
}

TEST(ViewChoiceRunTest, WindowThatCannotOpenFallsBackToTheTerminal) {
  PtyKorvo korvo("SHOWSTATUS PAUSE",
                 {{"KORVO_VIEW", "window"}, {"DISPLAY", kNoSuchDisplay}});
  ASSERT_TRUE(korvo.WaitFor("Press Enter to continue (PAUSE)"))
      << korvo.output();
  korvo.Type("\r");
  EXPECT_EQ(korvo.Wait(), 0);
  EXPECT_EQ(korvo.output().find("qt."), std::string::npos) << "Qt stays silent";
}

// The window, loaded as a module of its own, is chosen over the terminal
// where it opens: on the offscreen platform nothing is written to the
// terminal and PAUSE does not wait.
TEST(ViewChoiceRunTest, AWindowThatOpensIsChosenOverTheTerminal) {
  PtyKorvo korvo("SHOWSTATUS PAUSE", {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(korvo.Wait(), 0);
  EXPECT_EQ(korvo.output(), "");
}

TEST(ViewChoiceRunTest, ForcedNoViewOnATerminalNeitherShowsNorWaits) {
  PtyKorvo korvo("SHOWSTATUS PAUSE MESSAGEONERROR FOO",
                 {{"KORVO_VIEW", "none"}});
  EXPECT_EQ(korvo.Wait(), 1);
  EXPECT_EQ(korvo.output(), "");
}

// Runs with standard error on a pipe and no display known.
KorvoOptions NoDisplay() {
  KorvoOptions options;
  options.env = {{"DISPLAY", ""},
                 {"WAYLAND_DISPLAY", ""},
                 {"QT_QPA_PLATFORM", ""},
                 {"KORVO_VIEW", ""}};
  options.timeout = std::chrono::seconds(10);
  return options;
}

TEST(ViewChoiceRunTest, WithNoViewPauseAndMessageBoxDoNotWait) {
  KorvoRun run =
      RunKorvo("SHOWSTATUS(x) PAUSE EXIT MESSAGEONERROR FOO", NoDisplay());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "");
}

TEST(ViewChoiceRunTest, ForcedWindowWithoutDisplayRunsWithNoView) {
  KorvoOptions options = NoDisplay();
  options.env["KORVO_VIEW"] = "window";
  options.env["DISPLAY"] = kNoSuchDisplay;
  KorvoRun run = RunKorvo("SHOWSTATUS PAUSE", options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "");
}

struct UnseenCase {
  const char* platform;
  const char* commands;
  int exit_code;
};

void PrintTo(const UnseenCase& c, std::ostream* os) {
  *os << c.platform << ": " << c.commands;
}

class UnseenWindowTest : public ::testing::TestWithParam<UnseenCase> {};

// A window drawn where nobody looks is no one to wait for.
TEST_P(UnseenWindowTest, NeitherPauseNorMessageBoxWaits) {
  KorvoOptions options = NoDisplay();
  options.env["QT_QPA_PLATFORM"] = GetParam().platform;
  options.timeout = std::chrono::seconds(8);
  KorvoRun run = RunKorvo(GetParam().commands, options);
  EXPECT_EQ(run.exit_code, GetParam().exit_code);
  EXPECT_EQ(run.output, "") << "Qt stays silent";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnseenWindowTest,
    ::testing::Values(UnseenCase{"offscreen", "SHOWSTATUS(x) PAUSE EXIT", 0},
                      UnseenCase{"offscreen", "SHOWSTATUS MESSAGEONERROR FOO",
                                 1},
                      UnseenCase{"offscreen", "MESSAGEONERROR FOO", 1},
                      UnseenCase{"minimal", "SHOWSTATUS(x) PAUSE", 0},
                      UnseenCase{"minimal", "MESSAGEONERROR FOO", 1}),
    [](const ::testing::TestParamInfo<UnseenCase>& case_info) {
      return std::string(case_info.param.platform) +
             std::to_string(case_info.index);
    });

TEST(TerminalViewTest, EndOfInputAnswersThePromptLikeEnter) {
  PtyKorvo korvo("SHOWSTATUS PAUSE EXIT FOO");
  ASSERT_TRUE(korvo.WaitFor("Press Enter to continue (PAUSE)"))
      << korvo.output();
  korvo.Type("\x04");  // Ctrl-D
  ASSERT_TRUE(korvo.WaitFor("Press Enter to continue (EXIT)"))
      << korvo.output();
  EXPECT_TRUE(StillWaitsAfterAWhile(korvo)) << "the next prompt waits again";
  korvo.Type("\r");
  EXPECT_EQ(korvo.Wait(), 1) << "FOO ran after both prompts";
}

TEST(TerminalViewTest, EndOfInputClosesTheMessageBox) {
  PtyKorvo korvo("SHOWSTATUS MESSAGEONERROR FOO");
  ASSERT_TRUE(korvo.WaitFor("Press Enter to continue")) << korvo.output();
  korvo.Type("\x04");
  EXPECT_EQ(korvo.Wait(), 1);
}

// A background job (`korvo ... &`, or under `timeout`) has nobody to answer
// it: it neither waits nor is stopped for touching the terminal (a stopped
// job would not even obey SIGTERM), so it ends by itself.
TEST(TerminalViewTest, BackgroundJobNeitherWaitsNorIsStopped) {
  struct Case {
    const char* commands;
    int exit_code;
  };
  for (Case c : {Case{"SHOWSTATUS(x) PAUSE EXIT", 0},
                 Case{"SHOWSTATUS MESSAGEONERROR FOO", 1},
                 Case{"MESSAGEONERROR FOO", 1}}) {
    PtyKorvo korvo(c.commands, {}, "", PtyJob::kBackground);
    EXPECT_EQ(korvo.Wait(), c.exit_code) << c.commands << korvo.output();
  }
}

}  // namespace
}  // namespace korvo::testing
