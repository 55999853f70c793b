// PUTFILE: copies one local file to the FTP host, inside the command.
#ifndef KORVO_FTP_PUT_FILE_H_
#define KORVO_FTP_PUT_FILE_H_

#include <chrono>

#include "core/host_settings.h"
#include "core/run_state.h"

namespace korvo {

// How long PUTFILE keeps offering a block that the library refuses when the
// connection has no time-out of its own.
inline constexpr std::chrono::seconds kDefaultRefusedWriteLimit{
    kDefaultConnectTimeout};

// PUTFILE(remote name, local name). Without a connection does nothing at
// all. Otherwise opens the remote file for writing and the local file, and
// sends the local file in blocks of up to 1000 bytes read at explicit
// positions; a block taken in part is continued from its first byte not
// taken, and a refused block is offered again until `refused_write_limit`
// has passed without a byte taken. The upload counts only when the server
// confirms it on closing. Each failure is reported through ReportMessage;
// both files are closed when the command returns.
void PutFile(RunState& run, std::chrono::milliseconds refused_write_limit);

// PUTFILE with the connection's time-out as the limit on refused writes.
void PutFile(RunState& run);

}  // namespace korvo

#endif  // KORVO_FTP_PUT_FILE_H_
