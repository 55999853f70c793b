#include "core/reporting.h"

#include "core/status_window.h"

namespace korvo {

void ReportMessage(RunState& run, std::string_view message) {
  if (!run.IgnoreCurrent) {
    std::string& text = run.ErrorText;
    text.append(message).append(" ");
    if (text.size() > kErrorTextWidth) text.resize(kErrorTextWidth);
    run.ErrorRaised = 1;
    if (run.MessageOnError && run.services.window != nullptr) {
      run.services.window->ShowMessageBox(run.ErrorText, kMessageBoxCaption);
    }
  }
  AddStatusLine(run, message, run.IgnoreCurrent ? "error (ignored)" : "error");
}

}  // namespace korvo
