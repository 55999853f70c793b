// The first steps that GETFILE and PUTFILE share.
#ifndef KORVO_FTP_TRANSFER_START_H_
#define KORVO_FTP_TRANSFER_START_H_

#include "core/run_state.h"

namespace korvo {

// Returns false, reporting nothing, when no connection is open. Otherwise
// sets binary transfers and reads argument 1 into RemoteFileName and
// argument 2 into LocalFileName; returns false when the server refuses the
// transfer type, after reporting it.
bool BeginTransfer(RunState& run);

}  // namespace korvo

#endif  // KORVO_FTP_TRANSFER_START_H_
