// The run loop: opens the status window, starts the libraries, runs one
// command per timer tick and closes down. When a command has ended and
// nothing holds the run (a download, a pause), the next tick is asked for as
// soon as the loop is idle instead of at the timer's next period: commands
// follow one another without waiting, and every event that came meanwhile
// (a close-down, a redraw) is still handled first.
#ifndef KORVO_APP_RUN_LOOP_H_
#define KORVO_APP_RUN_LOOP_H_

#include <string>

#include "core/run_state.h"
#include "platform/event_loop.h"

namespace korvo {

// Handles the loop's events for one run.
class RunLoop : public EventLoop::Handler {
 public:
  explicit RunLoop(RunState& run) : run_(run) {}

  void OnOpen() override;
  void OnTimerTick() override;
  void OnPostedEvent(int id) override;
  void OnButton() override;
  void OnSessionEnd() override;

 private:
  // Asks the loop for a tick as soon as it is idle, unless the run is busy
  // or a close-down is on its way.
  void TickWhenReady();

  RunState& run_;
};

// Runs every command of `command_line` through `services` (the entry has
// cut a command line to 4096 characters; a command file has its own limit),
// which must hold a loop and a window. Returns ErrorText: empty when no error
// was collected.
std::string RunCommands(const std::string& command_line,
                        const RunServices& services);

}  // namespace korvo

#endif  // KORVO_APP_RUN_LOOP_H_
