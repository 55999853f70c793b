// A real SSH server on loopback for the SFTP tests: OpenSSH's sshd run by
// the test on a free port, with a host key made for it, SFTP in-process on
// the server (internal-sftp) and a fresh temporary folder as the start
// directory. The test user is the user the tests run as (root in CI).
#ifndef KORVO_TESTS_SUPPORT_SSH_SERVER_H_
#define KORVO_TESTS_SUPPORT_SSH_SERVER_H_

#include <sys/types.h>

#include <string>

#include "tests/support/toolkit.h"

namespace korvo::testing {

// The password the server accepts for the test user when password logons
// are asked for. The server sees it in its own copy of the password file,
// which only its process can see; the system's stays as it is.
inline constexpr char kSshPassword[] = "secret";

struct SshServerOptions {
  bool password_logon = false;
};

// The user the tests log on as: the one they run as.
std::string SshUser();

// Writes a new ed25519 key pair without passphrase to `path` and
// `path`.pub. Returns false when ssh-keygen fails.
bool MakeSshKey(const std::string& path);

class TestSshServer {
 public:
  // Starts sshd and waits until it listens. On failure port() is 0 and the
  // test fails with ADD_FAILURE from the constructor.
  explicit TestSshServer(const SshServerOptions& options = {});
  ~TestSshServer();  // stops the server and its sessions
  TestSshServer(const TestSshServer&) = delete;
  TestSshServer& operator=(const TestSshServer&) = delete;

  int port() const { return port_; }
  // The start directory of SFTP sessions, and a path inside it.
  const std::string& root() const { return root_.path(); }
  std::string Path(const std::string& name) const { return root_.Join(name); }
  // The known_hosts line that trusts this server: "[127.0.0.1]:port
  // ssh-ed25519 AAAA...".
  std::string KnownHostsLine() const;
  // The server's public host key file.
  std::string HostPublicKey() const { return scratch_.Join("host_key.pub"); }
  // A private key file the server accepts for the test user.
  std::string ClientKey() const { return scratch_.Join("client_key"); }
  // Whether the server takes kSshPassword (it cannot where the test may not
  // make a mount namespace).
  bool password_logon() const { return password_logon_; }
  // Kills the server and every session it runs, at once (may be called
  // from another thread).
  void Kill();
  // What sshd wrote to its standard error.
  std::string Log() const { return ReadFile(scratch_.Join("sshd.log")); }

 private:
  bool Prepare(const SshServerOptions& options);
  TempDir root_;
  TempDir scratch_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool password_logon_ = false;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_SSH_SERVER_H_
