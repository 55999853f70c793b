// The status window's logic: the display values, the message hook and the
// operations that show and hide the window and its transfer controls. What
// it looks like is the StatusView's business.
#ifndef KORVO_CORE_STATUS_WINDOW_H_
#define KORVO_CORE_STATUS_WINDOW_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "core/run_state.h"
#include "platform/status_view.h"

namespace korvo {

inline constexpr char kStatusCaption[] =
    "NEXAL File Compression and Transfer Utility";
inline constexpr char kDefaultStatusTitle[] = "FTP Status";

// Message numbers that reach RouteWindowMessage.
inline constexpr uint32_t kQueryEndSessionMessage = 0x0011;
inline constexpr uint32_t kEndSessionMessage = 0x0016;
inline constexpr uint32_t kFtpNotificationMessage = 1026;
// Registered messages are numbered from here.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// Run-loop events posted for those notifications.
inline constexpr int kConnectionClosedEvent = 1027;
inline constexpr int kDataReadableEvent = 1028;

class StatusWindow {
 public:
  // `view` and `loop` must outlive the window.
  StatusWindow(StatusView* view, EventLoop* loop);

  // Program-wide display values, reached by the message hook too.
  std::string ActionText = Pad("", kLineWidth);
  int32_t ProgressValue = 0;
  int32_t PercentTransferred = 0;

  // Ids of the archive libraries' information and progress messages.
  uint32_t ArchiveInfoMessage = 0;
  uint32_t ArchiveProgressMessage = 0;

  // Returns the message number registered for `name`; the same name always
  // gives the same number.
  uint32_t RegisterWindowMessage(std::string_view name);

  // The window's message hook. FTP notifications become run-loop events, the
  // archive messages update the action line and progress at once, and a
  // session end posts the close-down request. Returns the answer to the
  // message.
  intptr_t RouteWindowMessage(uint32_t message, uintptr_t wparam,
                              intptr_t lparam);

  void SetWindowVisible(bool visible);
  void SetControlsVisible(std::initializer_list<StatusControl> controls,
                          bool visible);
  void ShowButton(const std::string& text);
  void HideButton();
  void AppendLogLine(const std::string& line);

  // Sets ActionText to `text`, cut or padded to 100 characters.
  void SetActionText(std::string_view text);

  // Shows the current values; `run` supplies the title and byte counts.
  void Redraw(const RunState& run);

  // Shows a modal message box and holds the run loop until it is closed.
  void ShowMessageBox(const std::string& text, const std::string& caption);

  // True when a person can answer the button or a message box.
  bool CanWait() const { return view_->CanWait(); }

 private:
  void UpdateActionFromArchive(const char* text);
  void RedrawCached();

  StatusView* view_;
  EventLoop* loop_;
  StatusFigures figures_;
  std::map<std::string, uint32_t, std::less<>> registered_;
};

// SHOWSTATUS: shows the window (hiding the transfer controls the first
// time) and sets the title to argument 1, or "FTP Status" when it is empty.
void ShowStatus(RunState& run);

// HIDESTATUS: hides the window.
void HideStatus(RunState& run);

// Sets PercentTransferred from the byte counts and moves the progress bar.
// An empty total shows 100 once bytes have arrived and 0 before.
void ShowTransferProgress(RunState& run);

// Hides the transfer controls (the bar, the figures and their labels) and
// the button.
void HideTransferControls(RunState& run);

// Shows every control but the button, as a transfer starts.
void ShowTransferControls(RunState& run);

// Shows the progress bar, its label and the percent figure, as an archive
// command starts.
void ShowProgressControls(RunState& run);

}  // namespace korvo

#endif  // KORVO_CORE_STATUS_WINDOW_H_
