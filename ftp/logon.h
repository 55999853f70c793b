// SET, LOGON and closing the connection.
#ifndef KORVO_FTP_LOGON_H_
#define KORVO_FTP_LOGON_H_

#include "core/run_state.h"

namespace korvo {

// SET: replaces the host settings with arguments 1 to 7 and 9 (host name,
// port, user, password, account, connection attempts, time-out, passive
// flag), applying the defaults, and logs them. The password, the attempts
// and the time-out are never logged. Does not touch an open connection.
// When a user but no password is given, the password comes from the netrc
// file (platform/netrc.h) if it holds one for that user on the host; a
// netrc file that group or others may read, or that cannot be read, is
// reported as an error of SET.
void SetHost(RunState& run);

// LOGON: closes an open connection, then connects up to ConnectAttempts
// times and logs on; sets passive mode when the settings ask for it.
// Reports each failure and leaves the run disconnected after it.
void Logon(RunState& run);

// Closes the connection when one is open (the library's result is
// ignored); clears Connected and DropConnection in every case. Logs
// nothing. FtpHandle keeps its value.
void Disconnect(RunState& run);

}  // namespace korvo

#endif  // KORVO_FTP_LOGON_H_
