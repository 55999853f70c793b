// GETFILE and the download pump: copy one remote file to a local file.
#ifndef KORVO_FTP_GET_FILE_H_
#define KORVO_FTP_GET_FILE_H_

#include "core/run_state.h"

namespace korvo {

// GETFILE(remote name, local name). Without a connection does nothing at
// all. Otherwise asks the remote file's size, opens it for reading, creates
// and opens the local file and sets Busy and Downloading; the bytes are then
// moved by DownloadPump. Each failure is reported through ReportMessage and
// leaves nothing open.
void GetFile(RunState& run);

// Moves every byte the library holds now into the local file, in blocks of
// up to 1000 bytes. Ends the download (both files closed, Busy and
// Downloading cleared) once the server has confirmed the whole file, or on a
// failure, which it reports and after which the next timer tick drops the
// connection. Requires Downloading.
void DownloadPump(RunState& run);

// Ends a download that the run's close-down cut short: reports it as
// "ERROR(Remote host closed connection: 12!)" (12: stopped by a close-down),
// keeps the bytes received in the local file and closes both files. Does
// nothing unless Downloading.
void StopDownloadForCloseDown(RunState& run);

}  // namespace korvo

#endif  // KORVO_FTP_GET_FILE_H_
