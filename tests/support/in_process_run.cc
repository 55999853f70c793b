#include "tests/support/in_process_run.h"

#include "app/run_loop.h"
#include "app/text.h"
#include "app/ui/status_window.h"
#include "platform/qt_event_loop.h"

namespace korvo::testing {

void RecordingStatusView::AppendLogLine(const std::string& line) {
  log.emplace_back(TrimTrailingBlanks(line));
}

InProcessRun RunInProcess(const std::string& command_text, FtpLibrary* ftp) {
  QtEventLoop loop;
  RecordingStatusView view;
  StatusWindow window(&view, &loop);
  RunServices services;
  services.loop = &loop;
  services.window = &window;
  services.ftp = ftp;
  InProcessRun run;
  run.error_text = RunCommands(command_text, services);
  run.log = view.log;
  return run;
}

}  // namespace korvo::testing
