// The status window in a real run: the real event loop, the Qt window on the
// offscreen platform, StatusWindow and RunCommands, with the button clicked
// and message boxes answered from timers while the run waits.
#include "core/status_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/run_loop.h"
#include "core/reporting.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_status_view.h"

namespace korvo {
namespace {

constexpr char kTransferNames[][24] = {
    "XPROGRESS",        "PercentLabel",     "XPERCENTTRANSFERRED", "TotalLabel",
    "XTOTALTOTRANSFER", "TransferredLabel", "XTOTALTRANSFERRED"};

class StatusWindowTest : public ::testing::Test {
 protected:
  StatusWindowTest() {
    services_.loop = &loop_;
    services_.window = &window_;
    loop_.SetCloseDownListener([this] { view_.EndWaiting(); });
  }

  std::string Run(const std::string& commands) {
    return RunCommands(commands, services_);
  }

  template <typename T = QWidget>
  T* Find(const char* name) {
    T* found = view_.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  QString Text(const char* name) { return Find<QLabel>(name)->text(); }
  QPushButton* Button() { return Find<QPushButton>("BUTTON"); }
  bool ButtonShown() { return view_.isVisible() && Button()->isVisible(); }

  std::vector<QString> LogLines() {
    std::vector<QString> lines;
    QListWidget* list = Find<QListWidget>("LIST");
    for (int i = 0; i < list->count(); ++i)
      lines.push_back(list->item(i)->text());
    return lines;
  }

  // Calls `step` once `ready` holds, checking every 10 ms while the run
  // goes on. A run that never gets there is closed after 5 s and fails.
  void When(std::function<bool()> ready, std::function<void()> step) {
    auto* timer = new QTimer(&view_);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=, this] {
      if (!ready() && clock->elapsed() < 5000) return;
      timer->stop();
      timer->deleteLater();
      bool timed_out = !ready();
      delete clock;
      if (timed_out) {
        ADD_FAILURE() << "the run never reached the awaited state";
        loop_.RequestClose();
        return;
      }
      step();
    });
    timer->start(10);
  }

  // Clicks the button the next time it shows, recording what the window
  // showed then through `look`.
  void ClickWhenShown(std::function<void()> look = [] {}) {
    When([this] { return ButtonShown(); },
         [this, look] {
           look();
           Button()->click();
         });
  }

  // Answers the next message box with OK, recording its caption and text
  // and the log as it was while the box was open.
  struct SeenBox {
    QString caption;
    QString text;
    std::vector<QString> log;
  };
  void AnswerBox(std::vector<SeenBox>* seen) {
    When([] { return QApplication::activeModalWidget() != nullptr; },
         [this, seen] {
           auto* box =
               qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
           ASSERT_NE(box, nullptr);
           seen->push_back({box->windowTitle(), box->text(), LogLines()});
           box->button(QMessageBox::Ok)->click();
         });
  }

  QtEventLoop loop_;
  QtStatusView view_{&loop_};
  StatusWindow window_{&view_, &loop_};
  RunServices services_;
};

TEST_F(StatusWindowTest,
       ShowStatusShowsTheWindowWithItsTitleAndNoTransferControls) {
  struct Case {
    const char* commands;
    const char* title;
  };
  for (Case c : {Case{"SHOWSTATUS(Nightly copy) PAUSE", "Nightly copy"},
                 Case{"SHOWSTATUS PAUSE", "FTP Status"},
                 Case{"SHOWSTATUS() PAUSE", "FTP Status"}}) {
    bool looked = false;
    ClickWhenShown([&] {
      looked = true;
      EXPECT_EQ(view_.windowTitle(),
                "NEXAL File Compression and Transfer Utility");
      EXPECT_EQ(Text("XTITLE"), c.title) << c.commands;
      for (const char* name : kTransferNames)
        EXPECT_FALSE(Find(name)->isVisible()) << name;
      EXPECT_TRUE(Find("LIST")->isVisible());
      EXPECT_FALSE(view_.windowIcon().isNull());
    });
    EXPECT_EQ(Run(c.commands), "");
    EXPECT_TRUE(looked) << c.commands;
    EXPECT_FALSE(view_.isVisible()) << "closed when the run is over";
  }
}

TEST_F(StatusWindowTest, SecondShowStatusOnlyChangesTheTitle) {
  RunState run;
  run.services = services_;
  run.CommandLine = "SHOWSTATUS(One) SHOWSTATUS(Two)";
  run.CommandIndex = 1;
  ShowStatus(run);
  ShowTransferControls(run);
  run.CommandIndex = 2;
  ShowStatus(run);
  EXPECT_TRUE(view_.isVisible());
  EXPECT_EQ(Text("XTITLE"), "Two");
  EXPECT_EQ(run.StatusTitle, Pad("Two", kLineWidth));
  for (const char* name : kTransferNames)
    EXPECT_TRUE(Find(name)->isVisible()) << name;
  HideStatus(run);
  EXPECT_FALSE(view_.isVisible());
}

TEST_F(StatusWindowTest, DispatcherShowsAndLogsTheCommandWordsWhileShown) {
  ClickWhenShown([&] {
    EXPECT_EQ(Text("XACTION"), "Pause");
    EXPECT_EQ(Button()->text(), "Pause");
  });
  EXPECT_EQ(Run("SHOWSTATUS(T) hidestatus SHOWSTATUS(T) Pause"), "");
  // The first SHOWSTATUS runs before the window shows, the second while it
  // is hidden: neither is logged.
  EXPECT_EQ(LogLines(), (std::vector<QString>{"hidestatus", "Pause"}));
  EXPECT_EQ(Text("XACTION"), "Retrieving the next command.");
}

TEST_F(StatusWindowTest, HiddenWindowLogsOnlyMessagesAndDoesNotWait) {
  EXPECT_EQ(Run("PAUSE EXIT FOO"), "ERROR(Unknown command passed: FOO) ");
  EXPECT_EQ(LogLines(),
            (std::vector<QString>{"ERROR(Unknown command passed: FOO)"}));
  EXPECT_EQ(Text("XACTION"), "");
}

TEST_F(StatusWindowTest, PauseAndExitWaitForTheButton) {
  std::vector<QString> log_at_exit;
  // The run must still be waiting after a while: no later command started.
  When([this] { return ButtonShown(); },
       [this, &log_at_exit] {
         QTimer::singleShot(300, [this, &log_at_exit] {
           EXPECT_EQ(Button()->text(), "PAUSE");
           EXPECT_EQ(LogLines().back(), "PAUSE");
           Button()->click();
           When([this] { return ButtonShown(); },
                [this, &log_at_exit] {
                  log_at_exit = LogLines();
                  EXPECT_EQ(Button()->text(), "EXIT");
                  Button()->click();
                });
         });
       });
  EXPECT_EQ(Run("SHOWSTATUS PAUSE EXIT SHOWSTATUS(done)"), "");
  EXPECT_EQ(log_at_exit, (std::vector<QString>{"PAUSE", "EXIT"}));
  EXPECT_EQ(LogLines().back(), "SHOWSTATUS");
  EXPECT_EQ(Text("XTITLE"), "done");
}

TEST_F(StatusWindowTest, ClosingTheWindowDuringAPauseEndsTheRun) {
  When([this] { return ButtonShown(); }, [this] { view_.close(); });
  EXPECT_EQ(Run("SHOWSTATUS PAUSE FOO"), "") << "FOO never runs";
}

TEST_F(StatusWindowTest, CloseDownDuringAPauseEndsTheRun) {
  When([this] { return ButtonShown(); }, [this] { loop_.RequestCloseDown(); });
  EXPECT_EQ(Run("SHOWSTATUS EXIT FOO"), "");
}

TEST_F(StatusWindowTest, MessageBoxShowsTheWholeErrorTextBeforeTheLogLine) {
  std::vector<SeenBox> seen;
  AnswerBox(&seen);
  std::string errors =
      Run("SHOWSTATUS IGNOREIFERROR BAR MESSAGEONERROR IGNOREIFERROR BAZ Foo "
          "NEVER");
  EXPECT_EQ(errors, "ERROR(Unknown command passed: Foo) ");
  ASSERT_EQ(seen.size(), 1u) << "ignored errors show no box";
  EXPECT_EQ(seen[0].caption, "ON ERROR PAUSE");
  EXPECT_EQ(seen[0].text, "ERROR(Unknown command passed: Foo) ");
  EXPECT_EQ(seen[0].log.back(), "Foo") << "the box comes before the log line";
  EXPECT_EQ(LogLines().back(), "ERROR(Unknown command passed: Foo)");
}

TEST_F(StatusWindowTest, EachCollectedErrorShowsABoxWithAllErrorsSoFar) {
  RunState run;
  run.services = services_;
  ReportMessage(run, "ERROR(first)");  // before MESSAGEONERROR: no box
  run.MessageOnError = 1;
  std::vector<SeenBox> seen;
  AnswerBox(&seen);
  ReportMessage(run, "ERROR(second)");
  AnswerBox(&seen);
  ReportMessage(run, "ERROR(third!)");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "ERROR(first) ERROR(second) ");
  EXPECT_EQ(seen[1].text, "ERROR(first) ERROR(second) ERROR(third!) ");
  EXPECT_EQ(seen[1].log.back(), "ERROR(second)");
}

TEST_F(StatusWindowTest, CloseDownEndsAnOpenMessageBox) {
  When([] { return QApplication::activeModalWidget() != nullptr; },
       [this] { loop_.RequestCloseDown(); });
  EXPECT_EQ(Run("SHOWSTATUS MESSAGEONERROR FOO NEVER"),
            "ERROR(Unknown command passed: FOO) ");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(view_.CanWait()) << "nothing waits once the run closes down";
}

TEST_F(StatusWindowTest,
       ArchiveInformationReplacesAllButTheFirstWordOfTheActionLine) {
  struct Case {
    std::string action;
    std::string text;
    std::string expected;
  };
  std::string long_word(100, 'A');
  std::string long_text(300, 'x');
  const Case cases[] = {
      {"ZIPIT", "adding report.txt", "ZIPIT ADDING REPORT.TXT"},
      {"ZIPIT ADDING A.TXT", "adding b.txt", "ZIPIT ADDING B.TXT"},
      {"   UNZIP  old text", "inflating", "UNZIP INFLATING"},
      {long_word, "name", "A NAME"},
      {"", "first", " FIRST"},
      {"UNZIP", long_text, "UNZIP " + std::string(94, 'X')},
  };
  window_.ArchiveInfoMessage = window_.RegisterWindowMessage("LSZI");
  for (const Case& c : cases) {
    window_.SetActionText(c.action);
    window_.RouteWindowMessage(window_.ArchiveInfoMessage, 0,
                               reinterpret_cast<intptr_t>(c.text.c_str()));
    EXPECT_EQ(window_.ActionText, Pad(c.expected, kLineWidth)) << c.action;
    EXPECT_EQ(Text("XACTION").toStdString(), TrimTrailingBlanks(c.expected))
        << c.action;
  }
}

TEST_F(StatusWindowTest, ArchiveProgressMovesTheBarAndThePercent) {
  window_.ArchiveProgressMessage = window_.RegisterWindowMessage("LSZP");
  EXPECT_EQ(window_.RegisterWindowMessage("LSZP"),
            window_.ArchiveProgressMessage);
  EXPECT_NE(window_.RegisterWindowMessage("LSZI"),
            window_.ArchiveProgressMessage);
  for (int percent = 0; percent <= 100; percent += 5) {
    window_.RouteWindowMessage(window_.ArchiveProgressMessage,
                               static_cast<uintptr_t>(percent), 0);
  }
  EXPECT_EQ(window_.ProgressValue, 100);
  EXPECT_EQ(window_.PercentTransferred, 100);
  view_.DrawPending();  // figure-only changes are drawn a little later
  EXPECT_EQ(Find<QProgressBar>("XPROGRESS")->value(), 100);
  EXPECT_EQ(Text("XPERCENTTRANSFERRED"), "100");
}

TEST_F(StatusWindowTest, TransferProgressShowsPercentAndGroupedByteFigures) {
  struct Case {
    int64_t total;
    int64_t transferred;
    int percent;
    int bar;
    const char* total_text;
    const char* transferred_text;
  };
  const Case cases[] = {
      {3'000'000'000, 1'500'000'000, 50, 50, "3,000,000,000", "1,500,000,000"},
      {6'442'450'944, 6'442'450'943, 99, 99, "6,442,450,944", "6,442,450,943"},
      {1000, 1500, 150, 100, "1,000", "1,500"},  // more than announced
      {0, 0, 0, 0, "0", "0"},
      {0, 10, 100, 100, "0", "10"},  // an empty file that still delivers
  };
  RunState run;
  run.services = services_;
  for (const Case& c : cases) {
    run.TotalToTransfer = c.total;
    run.TotalTransferred = c.transferred;
    ShowTransferProgress(run);
    view_.DrawPending();
    EXPECT_EQ(window_.PercentTransferred, c.percent)
        << c.total << " " << c.transferred;
    EXPECT_EQ(Text("XPERCENTTRANSFERRED"), QString::number(c.percent));
    EXPECT_EQ(Find<QProgressBar>("XPROGRESS")->value(), c.bar);
    EXPECT_EQ(Text("XTOTALTOTRANSFER"), c.total_text);
    EXPECT_EQ(Text("XTOTALTRANSFERRED"), c.transferred_text);
  }
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST_F(StatusWindowTest, BlockingTransferPaintsTheFiguresButNotOnEveryBlock) {
  RunState run;
  run.services = services_;
  run.CommandLine = "SHOWSTATUS(Upload)";
  run.CommandIndex = 1;
  ShowStatus(run);
  ShowTransferControls(run);
  QApplication::processEvents();
  PaintCounter counter(Find("XTOTALTRANSFERRED"));
  // One call per block, never returning to the event loop, as an upload
  // does while it runs.
  run.TotalToTransfer = 1'000'000'000;
  int calls = 0;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 400) {
    run.TotalTransferred += 1000;
    ShowTransferProgress(run);
    ++calls;
  }
  EXPECT_GE(counter.paints, 2) << "painted while the call was running";
  EXPECT_LT(counter.paints, calls / 10) << "not painted for every block";
}

// Records the posted events of a run in which the test itself sends the
// FTP notifications.
class NotificationHandler : public EventLoop::Handler {
 public:
  NotificationHandler(EventLoop& loop, StatusWindow& window)
      : loop_(loop), window_(window) {}
  void OnOpen() override {
    for (intptr_t code : {1, 32, 0, 2, 33, 255, 0x120, 0x101}) {
      answers.push_back(
          window_.RouteWindowMessage(kFtpNotificationMessage, 0, code));
    }
    loop_.PostEvent(kEndOfTest);
  }
  void OnTimerTick() override {}
  void OnPostedEvent(int id) override {
    events.push_back(id);
    if (id == kEndOfTest) loop_.RequestClose();
  }
  void OnButton() override {}
  void OnSessionEnd() override {}

  static constexpr int kEndOfTest = 9999;
  std::vector<int> events;
  std::vector<intptr_t> answers;

 private:
  EventLoop& loop_;
  StatusWindow& window_;
};

TEST_F(StatusWindowTest, FtpNotificationsOneAndThirtyTwoBecomeEvents) {
  NotificationHandler handler(loop_, window_);
  loop_.Run(handler);
  // Only the low eight bits count: 0x120 is 32 and 0x101 is 1.
  EXPECT_EQ(handler.events,
            (std::vector<int>{kDataReadableEvent, kConnectionClosedEvent,
                              kConnectionClosedEvent, kDataReadableEvent,
                              NotificationHandler::kEndOfTest}));
  EXPECT_EQ(handler.answers, std::vector<intptr_t>(8, 0));
}

}  // namespace
}  // namespace korvo
