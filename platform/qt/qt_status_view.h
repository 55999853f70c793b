// The status window as a Qt Widgets window.
#ifndef KORVO_PLATFORM_QT_QT_STATUS_VIEW_H_
#define KORVO_PLATFORM_QT_QT_STATUS_VIEW_H_

#include <QPointer>
#include <QWidget>
#include <array>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "platform/qt/redraw_throttle.h"
#include "platform/status_view.h"

class QLabel;
class QListWidget;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace korvo {

// The window titled "NEXAL File Compression and Transfer Utility" with the
// title and action lines, the progress bar, the percent and byte figures,
// the log list and the button, each carrying its control name (XTITLE,
// XACTION, XPROGRESS, XPERCENTTRANSFERRED, XTOTALTOTRANSFER,
// XTOTALTRANSFERRED, LIST, BUTTON) as its object name.
//
// A press of the button posts a button press to the loop; the user closing
// the window posts a close request. Redraws paint at once, also inside a
// long blocking call, but figure-only changes at most every 80 ms.
class QtStatusView : public QWidget, public StatusView {
 public:
  // Builds the window hidden. Requires a QApplication; `loop` must outlive
  // the view. With `watched` false the window is drawn where nobody sees it
  // (an offscreen platform): then neither the button nor a message box
  // waits, and CanWait is false.
  explicit QtStatusView(EventLoop* loop, bool watched = true);
  ~QtStatusView() override;

  void SetWindowVisible(bool visible) override;
  void SetControlVisible(StatusControl control, bool visible) override;
  void SetButtonText(const std::string& text) override;
  void AppendLogLine(const std::string& line) override;
  void Redraw(const StatusFigures& figures) override;
  void ShowMessageBox(const std::string& text,
                      const std::string& caption) override;
  bool CanWait() const override { return watched_ && !ending_; }

  // Closes a message box that is open and lets later ones return at once:
  // the run is closing down and nobody is to be waited for.
  void EndWaiting() override;

  // Shows the values of the last Redraw now, however recent the last
  // drawing.
  void DrawPending() { throttle_.DrawPending(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildLayout();
  void OnButtonClicked();
  void Draw();
  QWidget* Control(StatusControl control) const;

  EventLoop* loop_;
  QLabel* title_ = nullptr;
  QLabel* action_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* total_ = nullptr;
  QLabel* transferred_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* button_ = nullptr;
  std::array<QWidget*, 11> controls_{};

  StatusFigures wanted_;
  StatusFigures shown_;
  bool layout_changed_ = false;
  bool press_posted_ = false;
  bool ending_ = false;
  bool watched_ = true;
  QPointer<QMessageBox> box_;
  RedrawThrottle throttle_;
};

// Returns false for the window platforms that draw where no person sees
// ("offscreen", "minimal"): a window there must never wait for an answer.
bool PlatformShowsAPerson(std::string_view platform_name);

}  // namespace korvo

#endif  // KORVO_PLATFORM_QT_QT_STATUS_VIEW_H_
