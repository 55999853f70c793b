// The first steps that GETFILE and PUTFILE share.
#ifndef KORVO_FTP_TRANSFER_START_H_
#define KORVO_FTP_TRANSFER_START_H_

#include "core/run_state.h"

namespace korvo {

// The number a transfer's error message carries when a close-down (a
// termination signal, the session ending) cut the transfer short. It
// follows the FTP library's own local failure codes and is never one of
// them: the library does not produce it.
inline constexpr int kStoppedByCloseDown = 12;

// Returns false, reporting nothing, when no connection is open. Otherwise
// sets binary transfers and reads argument 1 into RemoteFileName and
// argument 2 into LocalFileName; returns false when the server refuses the
// transfer type, after reporting it.
bool BeginTransfer(RunState& run);

}  // namespace korvo

#endif  // KORVO_FTP_TRANSFER_START_H_
