// The status window drawn on a terminal, for runs with no display.
#ifndef KORVO_PLATFORM_QT_TERMINAL_STATUS_VIEW_H_
#define KORVO_PLATFORM_QT_TERMINAL_STATUS_VIEW_H_

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/qt/redraw_throttle.h"
#include "platform/status_view.h"

namespace korvo {

// While the window is shown, the log lines scroll on the terminal and below
// them a block is redrawn in place: the title, the action line, a progress
// bar with the percent and the two byte figures, and, while the button is
// shown, the prompt "Press Enter to continue (<button text>)". Enter then
// posts a button press to the loop; the terminal is watched by the loop, so
// a pause never blocks it. A message box is its caption, its text and a
// prompt that Enter, or the close-down request, ends. End of input (Ctrl-D)
// answers like Enter. Should korvo leave the terminal's foreground while it
// waits, the wait ends as if answered. Figure-only changes are drawn at
// most every 100 ms.
class TerminalStatusView : public StatusView {
 public:
  // Draws on `output_fd` (normally standard error) and reads Enter from
  // `input_fd`; with an `input_fd` of -1 nothing can be answered and
  // CanWait is false. The view takes ownership of neither; `loop` must
  // outlive it. Requires a QCoreApplication.
  TerminalStatusView(EventLoop* loop, int output_fd, int input_fd);
  ~TerminalStatusView() override;

  void SetWindowVisible(bool visible) override;
  void SetControlVisible(StatusControl control, bool visible) override;
  void SetButtonText(const std::string& text) override;
  void AppendLogLine(const std::string& line) override;
  void Redraw(const StatusFigures& figures) override;
  void ShowMessageBox(const std::string& text,
                      const std::string& caption) override;
  // True while a person at the terminal can answer: there is a terminal to
  // read, the run is not closing down, and korvo is in the terminal's
  // foreground process group (a background job is never waited for).
  bool CanWait() const override;

  // Ends a message box that waits and lets later ones return at once: the
  // run is closing down and nobody is to be waited for.
  void EndWaiting() override;

 private:
  void Draw();
  void ClearBlock();
  std::vector<std::string> Block() const;
  std::string ProgressLine() const;
  void Write(std::string_view text) const;
  size_t Width() const;
  void WatchInput(bool watch);
  void OnInput();
  void Answer(size_t enters);
  void WatchForeground(bool watch);
  void OnForegroundCheck();

  EventLoop* loop_;
  int output_fd_;
  int input_fd_;
  bool visible_ = false;
  bool caption_written_ = false;
  std::array<bool, 11> shown_controls_;
  std::string button_text_ = "Button";
  StatusFigures figures_;
  std::vector<std::string> unwritten_lines_;
  size_t block_lines_ = 0;  // lines of the block on the terminal now
  bool press_posted_ = false;
  bool ending_ = false;
  QEventLoop* box_loop_ = nullptr;
  std::unique_ptr<QSocketNotifier> input_notifier_;
  QTimer* foreground_timer_ = nullptr;
  RedrawThrottle throttle_;
};

// Returns a descriptor for reading the terminal: standard input when it is
// a terminal, else the process's controlling terminal, opened; -1 when
// there is none. `opened` tells whether the caller must close it.
int OpenTerminalInput(bool* opened);

// Returns true when the calling process is in the foreground process group
// of the terminal `fd`.
bool InTerminalForeground(int fd);

}  // namespace korvo

#endif  // KORVO_PLATFORM_QT_TERMINAL_STATUS_VIEW_H_
