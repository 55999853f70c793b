// The terminal view's drawing, written into a pipe so that the test can read
// every character of it.
#include "platform/qt/terminal_status_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <string>

#include "core/run_state.h"
#include "core/status_window.h"
#include "platform/qt/qt_event_loop.h"
#include "tests/support/toolkit.h"

namespace korvo {
namespace {

using testing::WaitUntil;

class TerminalStatusViewTest : public ::testing::Test {
 protected:
  TerminalStatusViewTest() {
    EXPECT_EQ(pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
    view_ = std::make_unique<TerminalStatusView>(&loop_, pipe_[1], -1);
    window_ = std::make_unique<StatusWindow>(view_.get(), &loop_);
    run_.services.loop = &loop_;
    run_.services.window = window_.get();
  }
  ~TerminalStatusViewTest() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }

  std::string Drawn() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  void ShowWindow(const std::string& title) {
    run_.CommandLine = "SHOWSTATUS(" + title + ")";
    run_.CommandIndex = 1;
    ShowStatus(run_);
  }

  int pipe_[2] = {-1, -1};
  QtEventLoop loop_;
  std::unique_ptr<TerminalStatusView> view_;
  std::unique_ptr<StatusWindow> window_;
  RunState run_;
};

TEST_F(TerminalStatusViewTest, DrawsTitleActionBarPercentAndGroupedBytes) {
  ShowWindow("Nightly");
  window_->SetActionText("GETFILE");
  ShowTransferControls(run_);
  run_.TotalToTransfer = 3'000'000'000;
  run_.TotalTransferred = 1'500'000'000;
  ShowTransferProgress(run_);
  std::string drawn = Drawn();
  EXPECT_NE(drawn.find("NEXAL File Compression and Transfer Utility"),
            std::string::npos);
  EXPECT_NE(drawn.find("Nightly"), std::string::npos);
  EXPECT_NE(drawn.find("GETFILE\n"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("[" + std::string(15, '#') + std::string(15, '-') +
                       "] 50%  1,500,000,000 of 3,000,000,000 bytes\n"),
            std::string::npos)
      << drawn;
  EXPECT_EQ(drawn.find("Press Enter"), std::string::npos)
      << "the button is hidden";
}

TEST_F(TerminalStatusViewTest,
       LogLinesScrollAboveTheBlockAndHiddenLinesComeLater) {
  AddStatusLine(run_, "written while hidden");
  EXPECT_EQ(Drawn(), "") << "a hidden window draws nothing";
  ShowWindow("T");
  AddStatusLine(run_, "GETFILE");
  std::string drawn = Drawn();
  size_t hidden_line = drawn.find("written while hidden\n");
  size_t line = drawn.find("GETFILE\n");
  ASSERT_NE(hidden_line, std::string::npos) << drawn;
  ASSERT_NE(line, std::string::npos) << drawn;
  EXPECT_LT(hidden_line, line);
  // The block is drawn again below the new line.
  EXPECT_NE(drawn.find("T\033[0m\n", line), std::string::npos) << drawn;
  HideStatus(run_);
  EXPECT_NE(Drawn().find("\033[J"), std::string::npos)
      << "the block is cleared";
}

TEST_F(TerminalStatusViewTest, FigureChangesAreDrawnOnlyNowAndThen) {
  ShowWindow("Upload");
  ShowTransferControls(run_);
  run_.TotalToTransfer = 1'000'000'000;
  int calls = 0;
  size_t draws = 0;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 300) {
    run_.TotalTransferred += 1000;
    ShowTransferProgress(run_);
    ++calls;
    std::string drawn = Drawn();  // also keeps the pipe from filling up
    for (size_t at = 0; (at = drawn.find(" bytes\n", at)) != std::string::npos;
         ++at)
      ++draws;
  }
  EXPECT_GE(draws, 1u);
  EXPECT_LT(draws * 100, static_cast<size_t>(calls))
      << draws << " drawings, " << calls << " calls";
  // The last figures are drawn once the loop is free.
  run_.TotalTransferred = 123'456'789;
  ShowTransferProgress(run_);
  std::string drawn = Drawn();
  WaitUntil([&] { return drawn.find("123,456,789") != std::string::npos; },
            std::chrono::seconds(2),
            [&] {
              QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                              20);
              drawn += Drawn();
            });
  EXPECT_NE(drawn.find("123,456,789"), std::string::npos);
}

TEST_F(TerminalStatusViewTest, WithoutInputNothingWaits) {
  EXPECT_FALSE(view_->CanWait());
  window_->ShowMessageBox("ERROR(x) ", "ON ERROR PAUSE");  // returns at once
  std::string drawn = Drawn();
  EXPECT_NE(drawn.find("ON ERROR PAUSE"), std::string::npos);
  EXPECT_NE(drawn.find("ERROR(x)"), std::string::npos);
  EXPECT_EQ(drawn.find("Press Enter"), std::string::npos);
}

}  // namespace
}  // namespace korvo
