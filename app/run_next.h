// RUNNEXT: starts a follow-up program and goes on at once.
#ifndef KORVO_APP_RUN_NEXT_H_
#define KORVO_APP_RUN_NEXT_H_

#include "core/run_state.h"

namespace korvo {

// The program started for an argument that names no program.
inline constexpr char kDefaultNextProgram[] = "Zanthera.exe";

// Starts argument 1 (cut to 99 characters) as a command line when its upper-
// cased copy holds ".EXE" or ".BAT"; starts kDefaultNextProgram for any other
// non-empty argument; starts nothing for an empty one. Never waits, never
// reports.
void RunNext(RunState& run);

}  // namespace korvo

#endif  // KORVO_APP_RUN_NEXT_H_
