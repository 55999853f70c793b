// FTP servers on loopback for the FTP tests, each serving a fresh temporary
// root: a real one (tests/support/ftp_server.py, pyftpdlib) with optional
// fault modes, and a scripted one (tests/support/hostile_ftp_server.py) for
// misbehaviour no real server shows on demand.
#ifndef KORVO_TESTS_SUPPORT_FTP_SERVER_H_
#define KORVO_TESTS_SUPPORT_FTP_SERVER_H_

#include <string>
#include <vector>

#include "tests/support/toolkit.h"

namespace korvo::testing {

// The account every FTP test logs on with (anonymous logons work too).
inline constexpr char kFtpUser[] = "user";
inline constexpr char kFtpPassword[] = "secret";

struct FtpServerOptions {
  int abort_retr_after = -1;      // >= 0: RETR sends this many bytes, then 426
  bool refuse_stor = false;       // STOR is answered 553
  bool fail_stor_at_end = false;  // STOR takes the data, then replies 451
  int fail_stor_after = -1;  // >= 0: STOR takes about this many bytes, then 452
  bool silent = false;       // accepts connections and never answers
  bool stall_retr = false;   // RETR answered 150, then nothing at all
  bool refuse_extended = false;  // EPSV and EPRT unknown: PASV and PORT only
  std::string pasv_address{};    // named in PASV replies instead of 127.0.0.1
  int rate_limit = 0;  // > 0: data moves at most this many bytes a second
};

class TestFtpServer {
 public:
  // Starts the server and waits until it listens. On failure port() is 0
  // and the test should fail with ADD_FAILURE from the constructor.
  // The server is stopped when the object goes.
  explicit TestFtpServer(const FtpServerOptions& options = {});
  TestFtpServer(const TestFtpServer&) = delete;
  TestFtpServer& operator=(const TestFtpServer&) = delete;

  int port() const { return port_; }
  // The directory served as "/".
  const std::string& root() const { return root_.path(); }
  // The path of `name` inside the served root.
  std::string Path(const std::string& name) const { return root_.Join(name); }

  // Every command line the server has received so far, in order (the
  // argument of PASS masked). Empty for a silent server.
  std::vector<std::string> ReceivedCommands() const;

 private:
  TempDir root_;
  TempDir scratch_;
  ChildProcess server_;  // after the folders: stopped before they go
  int port_ = 0;
};

// The scripted server, showing one misbehaviour (see the modes listed in
// hostile_ftp_server.py: "huge-reply", "stall-stor", ...). It accepts any
// user and password.
struct HostileServerOptions {
  std::string mode = "none";
  int size_offset = 0;  // added to every SIZE reply
  int flood_mb = 64;    // megabytes of replies sent by "flood-retr"
};

class HostileFtpServer {
 public:
  // Starts the server and waits until it listens. On failure port() is 0
  // and the test fails with ADD_FAILURE from the constructor.
  // The server is stopped when the object goes.
  explicit HostileFtpServer(const HostileServerOptions& options);
  HostileFtpServer(const HostileFtpServer&) = delete;
  HostileFtpServer& operator=(const HostileFtpServer&) = delete;

  int port() const { return port_; }
  std::string Path(const std::string& name) const { return root_.Join(name); }
  // Every command line received so far, in order, and the server's own
  // observations as lines beginning with "*" ("* impostor refused").
  std::vector<std::string> ReceivedCommands() const;

 private:
  TempDir root_;
  TempDir scratch_;
  ChildProcess server_;  // after the folders: stopped before they go
  int port_ = 0;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_FTP_SERVER_H_
