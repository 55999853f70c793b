// What GETFILE and PUTFILE share: their first steps, the figures, the
// record.
#ifndef KORVO_FTP_TRANSFER_START_H_
#define KORVO_FTP_TRANSFER_START_H_

#include <cstdint>
#include <string_view>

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
// Also notes when the transfer began, for RecordTransfer.
bool BeginTransfer(RunState& run);

// Adds `bytes` moved to the figures once per block of kTransferBlockSize
// (the last one shorter), showing the progress after each, as if the bytes
// had moved block by block.
void ShowBlocksTransferred(RunState& run, int bytes);

// Writes the end of a transfer to the run's record: the command word, the
// remote and local names, `bytes` moved, the seconds since BeginTransfer and
// the rate; marked "transfer" when it `completed`, else "transfer failed".
void RecordTransfer(const RunState& run, std::string_view word, int64_t bytes,
                    bool completed);

}  // namespace korvo

#endif  // KORVO_FTP_TRANSFER_START_H_
