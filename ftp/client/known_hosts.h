// Checks an SSH server's host key against the user's known_hosts file,
// never trusting a key on first use. The file is the one
// KORVO_KNOWN_HOSTS names, else ~/.ssh/known_hosts; it is only read.
#ifndef KORVO_FTP_CLIENT_KNOWN_HOSTS_H_
#define KORVO_FTP_CLIENT_KNOWN_HOSTS_H_

#include <string>
#include <vector>

#include "ftp/client/sftp_status.h"

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace korvo {

inline constexpr char kKnownHostsVariable[] = "KORVO_KNOWN_HOSTS";

// Returns the path of the known_hosts file to read.
std::string KnownHostsPath();

// Returns the name known_hosts lines use for `host` at `port`: the host
// itself on port 22, else "[host]:port".
std::string KnownHostName(const std::string& host, int port);

// Puts the host key types that known_hosts holds for `host`:`port` first in
// the list `session` offers the server, so that a host known by one of its
// keys shows that key. Call before the handshake.
void PreferKnownKeyTypes(LIBSSH2_SESSION* session, const std::string& host,
                         int port);

// Checks the key the server showed in the handshake of `session`. Returns
// Ok when a line of known_hosts (plain or hashed) names the host with this
// key; kSftpErrorHostKeyUnknown when none names it with a key of this type;
// kSftpErrorHostKeyChanged when one names it with another key of this type,
// or when a "@revoked" line names the key.
// On failure `*notes` receives lines for the log: the key's type and
// SHA-256 fingerprint and the known_hosts line that would trust it, cut in
// pieces of `width` characters where it is longer.
SftpStatus CheckHostKey(LIBSSH2_SESSION* session, const std::string& host,
                        int port, size_t width,
                        std::vector<std::string>* notes);

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_KNOWN_HOSTS_H_
