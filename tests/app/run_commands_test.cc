// The run loop, dispatcher and reporting seen from inside: log lines, the
// collected error text, pauses, message boxes and close-down.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTimer>
#include <string>
#include <vector>

#include "core/reporting.h"
#include "tests/support/in_process_run.h"

namespace korvo::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(RunCommandsTest, ShownWindowLogsCommandWordsAsWritten) {
  InProcessRun run;
  EXPECT_EQ(run.Run("SHOWSTATUS(t) ignoreIfError FooBar hidestatus Baz"),
            "ERROR(Unknown command passed: Baz) ");
  // SHOWSTATUS itself ran with the window hidden. Once hidden again, words
  // are no longer logged, but errors still are.
  EXPECT_EQ(
      run.view.log,
      (Lines{"ignoreIfError", "FooBar", "ERROR(Unknown command passed: FooBar)",
             "hidestatus", "ERROR(Unknown command passed: Baz)"}));
}

TEST(RunCommandsTest, HiddenWindowLogsOnlyErrors) {
  InProcessRun run;
  EXPECT_EQ(run.Run("IGNOREIFERROR X PAUSE Y"),
            "ERROR(Unknown command passed: Y) ");
  EXPECT_EQ(run.view.log, (Lines{"ERROR(Unknown command passed: X)",
                                 "ERROR(Unknown command passed: Y)"}));
}

TEST(RunCommandsTest, ActionLineKeepsRetrievingAtTheEnd) {
  InProcessRun run;
  EXPECT_EQ(run.Run("SHOWSTATUS"), "");
  EXPECT_EQ(std::string(TrimTrailingBlanks(run.view.last_figures.action)),
            "Retrieving the next command.");
  EXPECT_EQ(std::string(TrimTrailingBlanks(run.view.last_figures.title)),
            "FTP Status");
}

TEST(RunCommandsTest, LongCommandWordIsCutTo49) {
  InProcessRun run;
  std::string word(60, 'W');
  EXPECT_EQ(run.Run(word),
            "ERROR(Unknown command passed: " + word.substr(0, 49) + ") ");
}

TEST(RunCommandsTest, IgnoreCoversExactlyTheNextCommand) {
  struct {
    const char* text;
    const char* errors;
  } cases[] = {
      {"IGNOREIFERROR A B", "ERROR(Unknown command passed: B) "},
      {"IGNOREIFERROR IGNOREIFERROR A B", "ERROR(Unknown command passed: B) "},
      {"IGNOREIFERROR HIDESTATUS A", "ERROR(Unknown command passed: A) "},
      {"A IGNOREIFERROR B",
       "ERROR(Unknown command passed: A) "},  // the run ends at A
      {"HIDESTATUS IGNOREIFERROR", ""},
  };
  for (const auto& c : cases) {
    InProcessRun run;
    EXPECT_EQ(run.Run(c.text), c.errors) << c.text;
  }
}

TEST(RunCommandsTest, PauseWaitsForTheButtonAndShowsTheWordAsWritten) {
  InProcessRun run(/*can_wait=*/true);
  int presses = 0;
  QTimer presser;
  QObject::connect(&presser, &QTimer::timeout, [&] {
    ++presses;
    run.loop.PostButtonPress();
  });
  presser.start(30);
  EXPECT_EQ(run.Run("SHOWSTATUS Pause exit FOO"),
            "ERROR(Unknown command passed: FOO) ");
  EXPECT_GE(presses, 2);  // FOO ran only after two presses
  Lines buttons;
  for (const std::string& e : run.view.events) {
    if (e.rfind("button:", 0) == 0) buttons.push_back(e);
  }
  EXPECT_EQ(buttons, (Lines{"button:Pause", "button:exit"}));
}

TEST(RunCommandsTest, PauseWithoutAnyoneToAnswerGoesStraightOn) {
  InProcessRun run(/*can_wait=*/false);
  EXPECT_EQ(run.Run("SHOWSTATUS PAUSE EXIT FOO"),
            "ERROR(Unknown command passed: FOO) ");
}

TEST(RunCommandsTest, TerminationSignalDuringPauseEndsTheRunNormally) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    InProcessRun run(/*can_wait=*/true);
    QTimer::singleShot(50, [sig] { raise(sig); });
    EXPECT_EQ(run.Run("SHOWSTATUS PAUSE FOO"), "") << sig;  // FOO never ran
  }
}

// Commands follow one another as soon as the loop is idle: a long batch
// still runs them one at a time, in the order written, each logged before
// the next starts.
TEST(RunCommandsTest, ALongBatchRunsEveryCommandInOrder) {
  std::string text = "SHOWSTATUS(t)";
  Lines expected;
  for (int i = 1; i <= 300; ++i) {
    // Appends, not operator+ on literals: GCC 12 warns falsely (-Wrestrict)
    // on the temporaries those make.
    std::string word = "W";
    word += std::to_string(i);
    text += " IGNOREIFERROR ";
    text += word;
    std::string error = "ERROR(Unknown command passed: ";
    error += word;
    error += ")";
    expected.insert(expected.end(), {"IGNOREIFERROR", word, error});
  }
  InProcessRun run;
  EXPECT_EQ(run.Run(text + " LAST"), "ERROR(Unknown command passed: LAST) ");
  expected.insert(expected.end(),
                  {"LAST", "ERROR(Unknown command passed: LAST)"});
  EXPECT_EQ(run.view.log, expected);
}

// A termination signal that comes while a command runs ends the run before
// the next command, although that one would otherwise start at once.
TEST(RunCommandsTest, TerminationSignalDuringACommandStopsTheBatchThere) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    InProcessRun run;
    // The fourth line is the word of the fourth command: the signal comes
    // once that command has started.
    run.view.on_log_line = [&run, sig] {
      if (run.view.log.size() == 4) raise(sig);
    };
    std::string text = "SHOWSTATUS(t)";
    for (int i = 1; i <= 20; ++i) {
      text += " IGNOREIFERROR W";
      text += std::to_string(i);
    }
    EXPECT_EQ(run.Run(text + " FOO"), "") << sig;  // FOO never ran
    EXPECT_EQ(run.view.log,
              (Lines{"IGNOREIFERROR", "W1", "ERROR(Unknown command passed: W1)",
                     "IGNOREIFERROR"}))
        << sig;
  }
}

TEST(RunCommandsTest, CloseRequestDuringPauseEndsTheRun) {
  InProcessRun run(/*can_wait=*/true);
  QTimer::singleShot(50, [&] { run.loop.RequestClose(); });
  EXPECT_EQ(run.Run("SHOWSTATUS PAUSE FOO"), "");
}

TEST(RunCommandsTest, MessageBoxShowsTheWholeErrorTextBeforeTheLogLine) {
  InProcessRun run(/*can_wait=*/true);
  EXPECT_EQ(run.Run("MESSAGEONERROR SHOWSTATUS(t) FOO"),
            "ERROR(Unknown command passed: FOO) ");
  ASSERT_GE(run.view.events.size(), 2u);
  auto box =
      std::find(run.view.events.begin(), run.view.events.end(),
                "box:ON ERROR PAUSE:ERROR(Unknown command passed: FOO) ");
  ASSERT_NE(box, run.view.events.end());
  EXPECT_EQ(*(box + 1), "log:ERROR(Unknown command passed: FOO)");
}

TEST(RunCommandsTest, MessageBoxHoldsTheLoop) {
  InProcessRun run(/*can_wait=*/true);
  // While the box is "open", a pending press must not reach the run.
  run.view.on_message_box = [&] { run.loop.PostButtonPress(); };
  EXPECT_NE(run.Run("MESSAGEONERROR FOO"), "");
}

// ReportMessage on its own, where a run cannot reach the state.
class ReportMessageTest : public ::testing::Test {
 protected:
  ReportMessageTest() : view_(true), window_(&view_, &loop_) {
    run_.services.window = &window_;
  }

  QtEventLoop loop_;
  RecordingStatusView view_;
  StatusWindow window_;
  RunState run_;
};

TEST_F(ReportMessageTest, IgnoredErrorIsLoggedButNotCollected) {
  run_.IgnoreCurrent = 1;
  run_.MessageOnError = 1;
  ReportMessage(run_, "ERROR(x)");
  EXPECT_EQ(run_.ErrorText, "");
  EXPECT_EQ(run_.ErrorRaised, 0);
  EXPECT_TRUE(view_.message_boxes.empty());
  EXPECT_EQ(view_.log, (Lines{"ERROR(x)"}));
}

TEST_F(ReportMessageTest, BoxesShowEveryCollectedMessage) {
  ReportMessage(run_, "ERROR(a)");
  run_.MessageOnError = 1;
  ReportMessage(run_, "ERROR(b)");
  ReportMessage(run_, "ERROR(c)");
  EXPECT_EQ(view_.message_boxes,
            (Lines{"ERROR(a) ERROR(b) ", "ERROR(a) ERROR(b) ERROR(c) "}));
  EXPECT_EQ(run_.ErrorRaised, 1);
}

TEST_F(ReportMessageTest, ErrorTextStopsAt10000ButTheLogCutsAt100) {
  std::string message = "ERROR(" + std::string(150, 'x') + ")";
  for (int i = 0; i < 70; ++i) ReportMessage(run_, message);
  EXPECT_EQ(run_.ErrorText.size(), 10000u);
  EXPECT_EQ(run_.ErrorText.substr(0, message.size() + 1), message + " ");
  EXPECT_EQ(view_.log.back(), message.substr(0, 100));
  EXPECT_EQ(run_.StatusLog.back().size(), 100u);
  run_.MessageOnError = 1;
  ReportMessage(run_, "ERROR(late)");
  EXPECT_EQ(run_.ErrorText.size(), 10000u);
  EXPECT_EQ(view_.message_boxes.size(), 1u);  // still shown, text unchanged
}

}  // namespace
}  // namespace korvo::testing
