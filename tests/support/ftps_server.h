// A real FTPS server on loopback for the TLS tests: vsftpd in the foreground
// with a generated configuration and throw-away certificates
// (make_test_certificates.sh), serving a fresh temporary folder to
// anonymous logons with full rights. TLS is required for logons and for
// every data connection, and each data connection must resume the control
// connection's TLS session.
#ifndef KORVO_TESTS_SUPPORT_FTPS_SERVER_H_
#define KORVO_TESTS_SUPPORT_FTPS_SERVER_H_

#include <sys/types.h>

#include <string>

#include "tests/support/korvo_process.h"

namespace korvo::testing {

// The certificate the server shows.
enum class FtpsCertificate {
  kValid,      // for 127.0.0.1 and localhost, from the test authority
  kOtherName,  // from the test authority, for other.invalid only
  kExpired,    // for 127.0.0.1 and localhost, expired in 2020
};

struct FtpsServerOptions {
  bool implicit = false;    // TLS from the first byte (else AUTH TLS)
  bool tls12_only = false;  // the server speaks TLS 1.2 at most
  FtpsCertificate certificate = FtpsCertificate::kValid;
  // > 0: every data connection moves at most this many bytes a second, so
  // that an upload meets a server that reads slowly.
  int max_rate = 0;
};

class TestFtpsServer {
 public:
  // Starts the server and waits until it listens. On failure port() is 0
  // and the constructor has added a test failure.
  explicit TestFtpsServer(const FtpsServerOptions& options = {});
  ~TestFtpsServer();  // stops the server
  TestFtpsServer(const TestFtpsServer&) = delete;
  TestFtpsServer& operator=(const TestFtpsServer&) = delete;

  int port() const { return port_; }
  // The served folder; a logon starts in it and PWD names this path.
  const std::string& root() const { return root_.path(); }
  std::string Path(const std::string& name) const { return root_.Join(name); }
  // The test authority's certificate (PEM), trusted by nobody else.
  std::string CaFile() const { return certificates_.Join("ca.pem"); }
  // "sha256//BASE64" of the valid server certificate's public key, and of
  // the other-name certificate's.
  std::string Pin() const;
  std::string OtherPin() const;
  // The server's log of the protocol (commands and replies).
  std::string Log() const;
  // Kills the processes serving the open sessions at once, as a crash or a
  // lost host would end them: their connections end without TLS
  // close_notify and without a reply. The server goes on listening.
  void KillSessions();

 private:
  TempDir root_;
  TempDir certificates_;
  TempDir scratch_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Makes the test certificates in `directory`; false when openssl failed.
bool MakeTestCertificates(const std::string& directory);

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_FTPS_SERVER_H_
