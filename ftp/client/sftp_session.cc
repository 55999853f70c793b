// Connecting, logging on and the remote file and directory calls of an
// SFTP session. libssh2 runs in non-blocking mode throughout: every call
// that would wait is repeated after a poll of the socket, so that every
// wait ends at the session's time-out.
#include "ftp/client/sftp_session.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ftp/client/known_hosts.h"
#include "ftp/client/sftp_transfer.h"

namespace korvo {

namespace {

constexpr int kDefaultTimeoutMs = 30000;
// Quitting waits at most this long for the server's part of the goodbye.
constexpr int kQuitWaitMs = 2000;
// The log's lines are this wide; longer notes are cut in pieces.
constexpr size_t kNoteWidth = 100;
constexpr long kDirectoryMode = 0755;

int RemainingMs(SftpSession::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - SftpSession::Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Waits for a non-blocking connect to end. Returns the socket's error: 0
// when it connected, ETIMEDOUT when the deadline passed first.
int FinishConnect(int socket, SftpSession::Clock::time_point deadline) {
  for (;;) {
    pollfd ready = {socket, POLLOUT, 0};
    int n = poll(&ready, 1, RemainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      return errno;
    return error;
  }
}

// Opens a non-blocking TCP connection to one address. Returns the socket,
// or -1 with `*error` set.
int ConnectTo(const addrinfo& address, SftpSession::Clock::time_point deadline,
              int* error) {
  int fd = socket(address.ai_family,
                  address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  address.ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  *error = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
  if (*error == EINPROGRESS) *error = FinishConnect(fd, deadline);
  if (*error != 0) {
    close(fd);
    return -1;
  }
  int on = 1;  // requests are small and pipelined: send them at once
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

std::vector<std::string> KeyFiles() {
  const char* configured = std::getenv("KORVO_SSH_KEY");
  if (configured != nullptr && *configured != '\0') return {configured};
  const char* home = std::getenv("HOME");
  std::string dot_ssh = std::string(home != nullptr ? home : "") + "/.ssh/";
  std::vector<std::string> files;
  for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
    if (access((dot_ssh + name).c_str(), R_OK) == 0)
      files.push_back(dot_ssh + name);
  }
  return files;
}

bool Refused(int rc) {
  return rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED ||
         rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED ||
         rc == LIBSSH2_ERROR_PASSWORD_EXPIRED || rc == LIBSSH2_ERROR_FILE ||
         rc == LIBSSH2_ERROR_METHOD_NOT_SUPPORTED ||
         rc == LIBSSH2_ERROR_PUBLICKEY_PROTOCOL;
}

unsigned int Length(const std::string& text) {
  return static_cast<unsigned int>(text.size());
}

}  // namespace

SftpSession::SftpSession(int timeout_seconds, std::function<void(int)> notify)
    : timeout_ms_(timeout_seconds > 0
                      ? static_cast<int>(std::min(timeout_seconds, 86400)) *
                            1000
                      : kDefaultTimeoutMs),
      notify_(std::move(notify)) {}

SftpSession::~SftpSession() { Quit(); }

SftpStatus SftpSession::Connect(const std::string& host, int port) {
  host_ = host;
  port_ = port;
  SftpStatus status = ConnectSocket(host, port);
  if (!status.ok()) return status;
  session_ = libssh2_session_init();
  if (session_ == nullptr) return SftpStatus::Error(kSftpErrorProtocol);
  libssh2_session_set_blocking(session_, 0);
  PreferKnownKeyTypes(session_, host, port);
  status =
      Await([this] { return libssh2_session_handshake(session_, socket_); });
  if (status.ok() || status.code() == kFtpErrorTimedOut) return status;
  return SftpStatus::Error(kSftpErrorProtocol);
}

SftpStatus SftpSession::ConnectSocket(const std::string& host, int port) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints,
                  &addresses) != 0) {
    return SftpStatus::Error(kFtpErrorConnectFailed);
  }
  Clock::time_point deadline = Deadline();
  int error = 0;
  for (addrinfo* a = addresses; a != nullptr && socket_ < 0; a = a->ai_next)
    socket_ = ConnectTo(*a, deadline, &error);
  freeaddrinfo(addresses);
  if (socket_ >= 0) return SftpStatus::Ok();
  return SftpStatus::Error(error == ETIMEDOUT ? kFtpErrorTimedOut
                                              : kFtpErrorConnectFailed);
}

SftpStatus SftpSession::Login(const std::string& user,
                              const std::string& password,
                              std::vector<std::string>* notes) {
  if (session_ == nullptr || broken_)
    return SftpStatus::Error(kFtpErrorConnectionLost);
  SftpStatus status = CheckHostKey(session_, host_, port_, kNoteWidth, notes);
  if (!status.ok()) return status;
  status = Authenticate(user, password);
  if (!status.ok()) return status;
  return StartSftp();
}

// A refusal by the server is kSftpErrorAuthentication; a connection that
// broke or timed out meanwhile keeps its own code.
SftpStatus SftpSession::Authenticate(const std::string& user,
                                     const std::string& password) {
  SftpStatus status = SftpStatus::Error(kSftpErrorAuthentication);
  if (!password.empty()) {
    status = Await([&] {
      return libssh2_userauth_password_ex(session_, user.c_str(), Length(user),
                                          password.c_str(), Length(password),
                                          nullptr);
    });
  } else {
    const char* agent_socket = std::getenv("SSH_AUTH_SOCK");
    if (agent_socket != nullptr && *agent_socket != '\0')
      status = AuthenticateWithAgent(user);
    if (!status.ok() && !broken_) status = AuthenticateWithKeyFiles(user);
  }
  if (status.ok() || broken_) return status;
  return SftpStatus::Error(kSftpErrorAuthentication);
}

SftpStatus SftpSession::AuthenticateWithAgent(const std::string& user) {
  LIBSSH2_AGENT* agent = libssh2_agent_init(session_);
  if (agent == nullptr) return SftpStatus::Error(kSftpErrorAuthentication);
  SftpStatus status = SftpStatus::Error(kSftpErrorAuthentication);
  if (libssh2_agent_connect(agent) == 0 &&
      libssh2_agent_list_identities(agent) == 0) {
    libssh2_agent_publickey* identity = nullptr;
    while (!status.ok() && !broken_ &&
           libssh2_agent_get_identity(agent, &identity, identity) == 0) {
      status = Await([&] {
        return libssh2_agent_userauth(agent, user.c_str(), identity);
      });
    }
    (void)libssh2_agent_disconnect(agent);
  }
  libssh2_agent_free(agent);
  return status;
}

SftpStatus SftpSession::AuthenticateWithKeyFiles(const std::string& user) {
  for (const std::string& key : KeyFiles()) {
    int rc = 0;
    SftpStatus status = Await(
        [&] {
          return libssh2_userauth_publickey_fromfile_ex(session_, user.c_str(),
                                                        Length(user), nullptr,
                                                        key.c_str(), nullptr);
        },
        &rc);
    if (status.ok() || broken_ || !Refused(rc)) return status;
  }
  return SftpStatus::Error(kSftpErrorAuthentication);
}

SftpStatus SftpSession::StartSftp() {
  SftpStatus status = AwaitPointer<LIBSSH2_SFTP>(
      [this] { return libssh2_sftp_init(session_); }, &sftp_);
  if (!status.ok())
    return broken_ ? status : SftpStatus::Error(kSftpErrorProtocol);
  char path[4096];
  int length = 0;
  status = Await(
      [&] {
        return libssh2_sftp_symlink_ex(sftp_, ".", 1, path, sizeof path - 1,
                                       LIBSSH2_SFTP_REALPATH);
      },
      &length);
  if (!status.ok()) return status;
  directory_.assign(path, static_cast<size_t>(length));
  return SftpStatus::Ok();
}

void SftpSession::Quit() {
  if (session_ != nullptr) {
    timeout_ms_ = std::min(timeout_ms_, kQuitWaitMs);
    if (transfer_) (void)FinishTransfer();
    Clock::time_point deadline = Deadline();
    // Each step is repeated until it is done; once the time is up the
    // socket is shut, so that the rest fails at once instead of waiting.
    auto finish = [&](const std::function<int()>& call) {
      bool shut = broken_;
      if (shut) (void)shutdown(socket_, SHUT_RDWR);
      while (call() == LIBSSH2_ERROR_EAGAIN) {
        if (WaitForSocket(deadline)) continue;
        if (shut) return;  // the step cannot end: leave it
        shut = broken_ = true;
        (void)shutdown(socket_, SHUT_RDWR);
      }
    };
    if (sftp_ != nullptr)
      finish([this] { return libssh2_sftp_shutdown(sftp_); });
    sftp_ = nullptr;
    finish([this] { return libssh2_session_disconnect(session_, "Goodbye"); });
    finish([this] { return libssh2_session_free(session_); });
    session_ = nullptr;
  }
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

std::string SftpSession::Resolve(const std::string& name) const {
  if (name.empty()) return directory_;
  if (name[0] == '/') return name;
  if (!directory_.empty() && directory_.back() == '/') return directory_ + name;
  return directory_ + "/" + name;
}

SftpStatus SftpSession::FileSize(const std::string& name, int64_t* size) {
  std::string path = Resolve(name);
  LIBSSH2_SFTP_ATTRIBUTES attributes = {};
  SftpStatus status = Await([&] {
    return libssh2_sftp_stat_ex(sftp_, path.c_str(), Length(path),
                                LIBSSH2_SFTP_STAT, &attributes);
  });
  if (!status.ok()) return status;
  bool has_size = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0;
  bool regular = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) == 0 ||
                 LIBSSH2_SFTP_S_ISREG(attributes.permissions);
  if (!has_size || !regular) return SftpStatus::Error(kSftpErrorFailure);
  *size = static_cast<int64_t>(attributes.filesize);
  return SftpStatus::Ok();
}

SftpStatus SftpSession::CurrentDirectory(std::string* directory) const {
  if (broken_) return SftpStatus::Error(kFtpErrorConnectionLost);
  *directory = directory_;
  return SftpStatus::Ok();
}

SftpStatus SftpSession::ChangeDirectory(const std::string& name) {
  std::string path = Resolve(name);
  char canonical[4096];
  int length = 0;
  SftpStatus status = Await(
      [&] {
        return libssh2_sftp_symlink_ex(sftp_, path.c_str(), Length(path),
                                       canonical, sizeof canonical - 1,
                                       LIBSSH2_SFTP_REALPATH);
      },
      &length);
  if (!status.ok()) return status;
  std::string target(canonical, static_cast<size_t>(length));
  LIBSSH2_SFTP_ATTRIBUTES attributes = {};
  status = Await([&] {
    return libssh2_sftp_stat_ex(sftp_, target.c_str(), Length(target),
                                LIBSSH2_SFTP_STAT, &attributes);
  });
  if (!status.ok()) return status;
  if ((attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) == 0 ||
      !LIBSSH2_SFTP_S_ISDIR(attributes.permissions)) {
    return SftpStatus::Error(kSftpErrorFailure);
  }
  directory_ = target;
  return SftpStatus::Ok();
}

SftpStatus SftpSession::MakeDirectory(const std::string& name) {
  std::string path = Resolve(name);
  return Await([&] {
    return libssh2_sftp_mkdir_ex(sftp_, path.c_str(), Length(path),
                                 kDirectoryMode);
  });
}

SftpStatus SftpSession::RemoveDirectory(const std::string& name) {
  std::string path = Resolve(name);
  return Await(
      [&] { return libssh2_sftp_rmdir_ex(sftp_, path.c_str(), Length(path)); });
}

SftpStatus SftpSession::DeleteFile(const std::string& name) {
  std::string path = Resolve(name);
  return Await([&] {
    return libssh2_sftp_unlink_ex(sftp_, path.c_str(), Length(path));
  });
}

SftpStatus SftpSession::Rename(const std::string& old_name,
                               const std::string& new_name) {
  std::string from = Resolve(old_name);
  std::string to = Resolve(new_name);
  return Await([&] {
    return libssh2_sftp_rename_ex(
        sftp_, from.c_str(), Length(from), to.c_str(), Length(to),
        LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
            LIBSSH2_SFTP_RENAME_NATIVE);
  });
}

SftpStatus SftpSession::Await(const std::function<int()>& call, int* result) {
  if (broken_) return SftpStatus::Error(kFtpErrorConnectionLost);
  Clock::time_point deadline = Deadline();
  for (;;) {
    int rc = call();
    if (result != nullptr) *result = rc;
    if (rc != LIBSSH2_ERROR_EAGAIN)
      return rc < 0 ? Failed(rc) : SftpStatus::Ok();
    if (!WaitForSocket(deadline)) return Failed(LIBSSH2_ERROR_TIMEOUT);
  }
}

int SftpSession::PointerResult(const void* pointer) const {
  if (pointer != nullptr) return 0;
  int rc = libssh2_session_last_errno(session_);
  return rc == 0 ? static_cast<int>(LIBSSH2_ERROR_ALLOC) : rc;
}

bool SftpSession::WaitForSocket(Clock::time_point deadline) const {
  int directions = libssh2_session_block_directions(session_);
  short events = 0;
  if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLIN;
  if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
  if (events == 0) events = POLLIN;
  for (;;) {
    int remaining = RemainingMs(deadline);
    if (remaining <= 0) return false;
    pollfd ready = {socket_, events, 0};
    int n = poll(&ready, 1, remaining);
    if (n < 0 && errno == EINTR) continue;
    return n != 0 || RemainingMs(deadline) > 0;
  }
}

SftpStatus SftpSession::Failed(int rc) {
  SftpStatus status = FromLibssh2(rc, sftp_);
  if (ConnectionGone(status)) broken_ = true;
  return status;
}

SftpSession::Clock::time_point SftpSession::Deadline() const {
  return Clock::now() + std::chrono::milliseconds(timeout_ms_);
}

}  // namespace korvo
