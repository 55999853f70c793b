// What the status window looks like to the logic: a window with a title, an
// action line, transfer figures, a log and a button. Implementations: a Qt
// window, a terminal view, and NullStatusView for runs nobody watches.
#ifndef KORVO_PLATFORM_STATUS_VIEW_H_
#define KORVO_PLATFORM_STATUS_VIEW_H_

#include <cstdint>
#include <string>

namespace korvo {

// The controls, in their order from the top of the window.
enum class StatusControl {
  kTitle,
  kAction,
  kProgress,      // the bar, 0 to 100
  kPercentLabel,  // "Percent complete:"
  kPercent,
  kTotalLabel,  // "Total To Transfer:"
  kTotal,
  kTransferredLabel,  // "Total Transferred:"
  kTransferred,
  kList,
  kButton,
};

// The values a redraw shows.
struct StatusFigures {
  std::string title;
  std::string action;
  int32_t progress = 0;
  int32_t percent = 0;
  int64_t total_to_transfer = 0;
  int64_t total_transferred = 0;
};

class StatusView {
 public:
  virtual ~StatusView() = default;

  virtual void SetWindowVisible(bool visible) = 0;
  virtual void SetControlVisible(StatusControl control, bool visible) = 0;
  virtual void SetButtonText(const std::string& text) = 0;

  // Appends `line` to the log list and selects it, so the newest line shows.
  virtual void AppendLogLine(const std::string& line) = 0;

  // Shows `figures`. May be called once per transferred block: a view that
  // is costly to draw throttles itself.
  virtual void Redraw(const StatusFigures& figures) = 0;

  // Shows a modal message box and returns when the user has closed it, or
  // at once where nobody can answer it.
  virtual void ShowMessageBox(const std::string& text,
                              const std::string& caption) = 0;

  // Returns true when a person can press the button or close a message box;
  // false means PAUSE, EXIT and the message box must not wait.
  virtual bool CanWait() const = 0;

  // The run is closing down (a termination signal, the session ending):
  // ends a message box that is waiting, and from now on nothing waits.
  // May be called while ShowMessageBox runs.
  virtual void EndWaiting() {}
};

// A view that shows nothing and never waits.
class NullStatusView : public StatusView {
 public:
  void SetWindowVisible(bool) override {}
  void SetControlVisible(StatusControl, bool) override {}
  void SetButtonText(const std::string&) override {}
  void AppendLogLine(const std::string&) override {}
  void Redraw(const StatusFigures&) override {}
  void ShowMessageBox(const std::string&, const std::string&) override {}
  bool CanWait() const override { return false; }
};

}  // namespace korvo

#endif  // KORVO_PLATFORM_STATUS_VIEW_H_
