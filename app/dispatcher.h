// The command dispatcher: runs the next command of the command text.
#ifndef KORVO_APP_DISPATCHER_H_
#define KORVO_APP_DISPATCHER_H_

#include "core/run_state.h"

namespace korvo {

// Takes the next command, shows and logs its word (window shown), runs its
// handler, and posts a close request when the commands are used up or the
// command collected an error that is not ignored.
void DispatchNextCommand(RunState& run);

// PAUSE and EXIT: with the window shown (and someone to press it), shows the
// button labelled with the command word and sets Busy until it is pressed.
void PauseRun(RunState& run);

}  // namespace korvo

#endif  // KORVO_APP_DISPATCHER_H_
