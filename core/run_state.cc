#include "core/run_state.h"

#include "core/status_window.h"

namespace korvo {

void AddStatusLine(RunState& run, std::string_view text) {
  run.StatusLog.push_back(Pad(text, kLineWidth));
  if (run.services.window != nullptr)
    run.services.window->AppendLogLine(run.StatusLog.back());
}

}  // namespace korvo
