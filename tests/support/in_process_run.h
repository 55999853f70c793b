// Runs a command text inside the test process through the real run loop,
// with a status view that records what the window would show. Requires a
// QCoreApplication.
#ifndef KORVO_TESTS_SUPPORT_IN_PROCESS_RUN_H_
#define KORVO_TESTS_SUPPORT_IN_PROCESS_RUN_H_

#include <string>
#include <vector>

#include "core/status_window.h"
#include "platform/qt/qt_event_loop.h"
#include "tests/support/recording_status_view.h"

namespace korvo {
class FtpLibrary;
}

namespace korvo::testing {

// One run's loop, recording view and window, reachable while it runs.
class InProcessRun {
 public:
  // `can_wait` says whether PAUSE and the message box wait for a person.
  explicit InProcessRun(bool can_wait = false)
      : view(can_wait), window(&view, &loop) {}

  // Runs `command_text` with `ftp` as the FTP library (null for none) and
  // returns ErrorText.
  std::string Run(const std::string& command_text, FtpLibrary* ftp = nullptr);

  QtEventLoop loop;
  RecordingStatusView view;
  StatusWindow window;
};

struct InProcessResult {
  std::string error_text;        // what RunCommands returned
  std::vector<std::string> log;  // every log line, trailing blanks removed
  StatusFigures last_figures;    // what the last redraw showed
};

// Runs `command_text` once with `ftp` as the FTP library (null for none).
InProcessResult RunInProcess(const std::string& command_text, FtpLibrary* ftp);

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_IN_PROCESS_RUN_H_
