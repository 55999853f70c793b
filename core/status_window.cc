#include "core/status_window.h"

#include <cstring>

#include "ftp/client/ftp_library.h"
#include "platform/event_loop.h"
#include "script/parser.h"

namespace korvo {

namespace {

constexpr std::initializer_list<StatusControl> kTransferControls = {
    StatusControl::kProgress,    StatusControl::kPercentLabel,
    StatusControl::kPercent,     StatusControl::kTotalLabel,
    StatusControl::kTotal,       StatusControl::kTransferredLabel,
    StatusControl::kTransferred,
};

constexpr size_t kArchiveTextWidth = 255;

}  // namespace

StatusWindow::StatusWindow(StatusView* view, EventLoop* loop)
    : view_(view), loop_(loop) {}

uint32_t StatusWindow::RegisterWindowMessage(std::string_view name) {
  auto it = registered_.find(name);
  if (it != registered_.end()) return it->second;
  uint32_t id =
      kFirstRegisteredMessage + static_cast<uint32_t>(registered_.size());
  registered_.emplace(std::string(name), id);
  return id;
}

intptr_t StatusWindow::RouteWindowMessage(uint32_t message, uintptr_t wparam,
                                          intptr_t lparam) {
  if (message == kQueryEndSessionMessage) return 1;
  if (message == kEndSessionMessage) {
    loop_->RequestClose();
    return 1;
  }
  if (message == kFtpNotificationMessage) {
    int code = static_cast<int>(lparam & 0xFF);
    if (code == kFtpNotifyClosed) loop_->PostEvent(kConnectionClosedEvent);
    if (code == kFtpNotifyReadable) loop_->PostEvent(kDataReadableEvent);
  } else if (message == ArchiveInfoMessage && message != 0) {
    UpdateActionFromArchive(reinterpret_cast<const char*>(lparam));
    RedrawCached();
  } else if (message == ArchiveProgressMessage && message != 0) {
    ProgressValue = PercentTransferred = static_cast<int32_t>(wparam);
    RedrawCached();
  }
  return 0;  // there is no earlier handler to pass the message on to
}

// Keeps the first word of the action line (normally the command word) and
// puts the library's text, upper-cased, after it.
void StatusWindow::UpdateActionFromArchive(const char* text) {
  std::string copied(text == nullptr ? "" : text,
                     text == nullptr ? 0 : strnlen(text, kArchiveTextWidth));
  std::string action(TrimLeadingBlanks(ActionText));
  action = Pad(action, kLineWidth);
  size_t blank = action.find(' ');
  size_t keep = blank == std::string::npos ? 1 : blank + 1;
  std::string head(TrimTrailingBlanks(action.substr(0, keep)));
  SetActionText(head + " " + ToUpper(copied));
}

void StatusWindow::SetWindowVisible(bool visible) {
  view_->SetWindowVisible(visible);
}

void StatusWindow::SetControlsVisible(
    std::initializer_list<StatusControl> controls, bool visible) {
  for (StatusControl control : controls)
    view_->SetControlVisible(control, visible);
}

void StatusWindow::ShowButton(const std::string& text) {
  view_->SetButtonText(text);
  view_->SetControlVisible(StatusControl::kButton, true);
}

void StatusWindow::HideButton() {
  view_->SetControlVisible(StatusControl::kButton, false);
}

void StatusWindow::AppendLogLine(const std::string& line) {
  view_->AppendLogLine(line);
}

void StatusWindow::SetActionText(std::string_view text) {
  ActionText = Pad(text, kLineWidth);
}

void StatusWindow::Redraw(const RunState& run) {
  figures_.title = run.StatusTitle;
  figures_.total_to_transfer = run.TotalToTransfer;
  figures_.total_transferred = run.TotalTransferred;
  RedrawCached();
}

void StatusWindow::RedrawCached() {
  figures_.action = ActionText;
  figures_.progress = ProgressValue;
  figures_.percent = PercentTransferred;
  view_->Redraw(figures_);
}

void StatusWindow::ShowMessageBox(const std::string& text,
                                  const std::string& caption) {
  loop_->Hold();
  view_->ShowMessageBox(text, caption);
  loop_->Release();
}

void ShowStatus(RunState& run) {
  StatusWindow& window = *run.services.window;
  if (!run.StatusVisible) {
    run.StatusVisible = 1;
    HideTransferControls(run);
    window.SetWindowVisible(true);
  }
  std::string title =
      Cut(GetArgument(run.CommandLine, run.CommandIndex, 1), kLineWidth);
  run.StatusTitle =
      Pad(title.empty() ? kDefaultStatusTitle : title, kLineWidth);
  window.Redraw(run);
}

void HideStatus(RunState& run) {
  run.StatusVisible = 0;
  run.services.window->SetWindowVisible(false);
}

void ShowTransferProgress(RunState& run) {
  StatusWindow& window = *run.services.window;
  int64_t percent = 0;
  if (run.TotalToTransfer > 0) {
    // Multiply before dividing so the quotient is not lost in integer steps.
    percent = run.TotalTransferred * 100 / run.TotalToTransfer;
  } else if (run.TotalTransferred > 0) {
    percent = 100;
  }
  window.PercentTransferred = static_cast<int32_t>(percent);
  window.ProgressValue = window.PercentTransferred;
  window.Redraw(run);
}

void HideTransferControls(RunState& run) {
  StatusWindow& window = *run.services.window;
  window.SetControlsVisible(kTransferControls, false);
  window.HideButton();
  window.Redraw(run);
}

void ShowTransferControls(RunState& run) {
  run.services.window->SetControlsVisible(kTransferControls, true);
}

void ShowProgressControls(RunState& run) {
  run.services.window->SetControlsVisible(
      {StatusControl::kProgress, StatusControl::kPercentLabel,
       StatusControl::kPercent},
      true);
  run.services.window->Redraw(run);
}

}  // namespace korvo
