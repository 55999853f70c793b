#include "core/run_state.h"

#include "core/status_window.h"
#include "platform/run_record.h"

namespace korvo {

void AddStatusLine(RunState& run, std::string_view text) {
  AddStatusLine(run, text, "log");
}

void AddStatusLine(RunState& run, std::string_view text,
                   std::string_view record_kind) {
  run.StatusLog.push_back(Pad(text, kLineWidth));
  if (run.services.window != nullptr)
    run.services.window->AppendLogLine(run.StatusLog.back());
  Record(run, record_kind, text);
}

void Record(const RunState& run, std::string_view kind, std::string_view text) {
  if (run.services.record != nullptr) run.services.record->Write(kind, text);
}

}  // namespace korvo
