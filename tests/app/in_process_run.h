// Runs a command text in this process through the real event loop, with a
// recording status view, so that tests can see the log and the window.
#ifndef KORVO_TESTS_APP_IN_PROCESS_RUN_H_
#define KORVO_TESTS_APP_IN_PROCESS_RUN_H_

#include <string>

#include "app/run_loop.h"
#include "app/ui/status_window.h"
#include "platform/qt_event_loop.h"
#include "tests/support/recording_status_view.h"

namespace korvo::testing {

struct InProcessRun {
  explicit InProcessRun(bool can_wait = false) : view(can_wait), window(&view, &loop) {}

  // Runs `command_text`; returns ErrorText.
  std::string Run(const std::string& command_text) {
    RunServices services;
    services.loop = &loop;
    services.window = &window;
    return RunCommands(command_text, services);
  }

  QtEventLoop loop;
  RecordingStatusView view;
  StatusWindow window;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_APP_IN_PROCESS_RUN_H_
