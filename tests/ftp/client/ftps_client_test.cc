// The FTP client over TLS against a real FTPS server (vsftpd) on loopback
// that requires TLS for logons and data and a resumed TLS session on every
// data connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ftp/client/ftp_address.h"
#include "ftp/client/ftp_client.h"
#include "ftp/client/ftp_tls.h"
#include "tests/support/ftp_server.h"
#include "tests/support/ftps_server.h"
#include "tests/support/test_names.h"
#include "tests/support/toolkit.h"

namespace korvo::testing {
namespace {

constexpr char kPassword[] = "Pa55-never-in-clear";

// Compares without printing megabytes when they differ.
::testing::AssertionResult SameBytes(const std::string& got,
                                     const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, expected " << expected.size();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

class FtpsClientTest : public ::testing::Test {
 protected:
  // Connects to `url` (with scheme) at `port`; returns the handle, or -1.
  int Connect(const std::string& url, int port, int passive = 1,
              int timeout_seconds = 10) {
    EXPECT_NE(client_.FtpInitializeA(), 0);
    return client_.FtpConnectA(url, port, "anonymous", kPassword,
                               timeout_seconds, passive, 0);
  }
  // Connects and logs on; returns the result of FtpLoginA.
  int LogOn(const std::string& url, int port, int* handle, int passive = 1,
            int timeout_seconds = 10) {
    *handle = Connect(url, port, passive, timeout_seconds);
    EXPECT_GT(*handle, 0) << client_.FtpGetLastError();
    return client_.FtpLoginA(*handle, "anonymous", kPassword, "");
  }

  // Reads the remote file open on `handle` as a download does.
  std::string Drain(int handle, bool* failed) {
    std::string received;
    bool done = false;
    *failed = false;
    client_.SetNotificationHandler([&](int code) {
      if (code != kFtpNotifyReadable && code != kFtpNotifyClosed) return;
      char buffer[1000];
      for (int n; (n = client_.FtpRead(handle, buffer, sizeof buffer)) != -1;) {
        if (n == 0) {
          *failed = done = true;
          return;
        }
        received.append(buffer, static_cast<size_t>(n));
      }
      if (client_.FtpEndOfFile(handle) != 0) done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    client_.SetNotificationHandler(nullptr);
    EXPECT_TRUE(done) << "the transfer neither ended nor failed";
    return received;
  }

  std::string Download(int handle, const std::string& name) {
    EXPECT_EQ(client_.FtpOpenFileA(handle, name, FtpDirection::kRead, 0), 0)
        << client_.FtpGetLastError();
    bool failed = false;
    std::string bytes = Drain(handle, &failed);
    EXPECT_FALSE(failed) << client_.FtpGetLastError();
    EXPECT_EQ(client_.FtpCloseFile(handle), 0) << client_.FtpGetLastError();
    return bytes;
  }

  // Uploads `bytes` in blocks of `block` bytes; returns the result of
  // FtpCloseFile.
  int Upload(int handle, const std::string& name, const std::string& bytes,
             size_t block = 1000) {
    EXPECT_EQ(client_.FtpOpenFileA(handle, name, FtpDirection::kWrite, 0), 0)
        << client_.FtpGetLastError();
    size_t position = 0;
    for (int refusals = 0; position < bytes.size() && refusals < 100;) {
      int size =
          static_cast<int>(std::min<size_t>(block, bytes.size() - position));
      int taken = client_.FtpWrite(handle, bytes.data() + position, size);
      if (taken < 0) {
        ++refusals;
        continue;
      }
      position += static_cast<size_t>(taken);
    }
    EXPECT_EQ(position, bytes.size());
    return client_.FtpCloseFile(handle);
  }

  FtpClient client_;
};

struct TlsCase {
  bool implicit;
  bool passive;
  bool tls12_only;
};

std::string Describe(const TlsCase& c) {
  return std::string(c.implicit ? "Implicit" : "Explicit") +
         (c.passive ? "Passive" : "Active") +
         (c.tls12_only ? "Tls12" : "Tls13");
}
void PrintTo(const TlsCase& c, std::ostream* os) { *os << Describe(c); }

std::string TlsCaseName(const ::testing::TestParamInfo<TlsCase>& info) {
  return Describe(info.param);
}

class FtpsTransferTest : public FtpsClientTest,
                         public ::testing::WithParamInterface<TlsCase> {};

// Five transfers in a row on one session, each on a protected data
// connection that must resume the session (the server refuses it if not),
// with sizes that end mid-block and mid-record.
TEST_P(FtpsTransferTest, FiveTransfersInARowArriveByteForByte) {
  const TlsCase& c = GetParam();
  FtpsServerOptions options;
  options.implicit = c.implicit;
  options.tls12_only = c.tls12_only;
  TestFtpsServer server(options);
  ScopedEnv ca(kFtpCaFileVariable, server.CaFile());
  const std::string url = c.implicit ? "ftps://127.0.0.1" : "ftpes://localhost";
  int handle = 0;
  ASSERT_EQ(LogOn(url, server.port(), &handle, c.passive ? 1 : 0), 0)
      << client_.FtpGetLastError();
  if (!c.passive) {
    ASSERT_EQ(client_.FtpSetPassiveMode(handle, 0), 0);
  }
  ASSERT_NE(client_.FtpSetFileType(handle, 3), 0);
  const std::string a = RandomBytes(1, 1), b = RandomBytes(16385, 2),
                    d = RandomBytes(1000003, 3);
  WriteFile(server.Path("a.bin"), a);
  WriteFile(server.Path("b.bin"), b);
  EXPECT_TRUE(SameBytes(Download(handle, "a.bin"), a));
  EXPECT_EQ(Upload(handle, "d.bin", d), 0)
      << client_.FtpGetLastError() << server.Log();
  EXPECT_TRUE(SameBytes(Download(handle, "b.bin"), b));
  EXPECT_TRUE(SameBytes(Download(handle, "d.bin"), d));
  EXPECT_EQ(Upload(handle, "e.bin", ""), 0) << client_.FtpGetLastError();
  EXPECT_TRUE(SameBytes(ReadFile(server.Path("d.bin")), d));
  EXPECT_TRUE(std::filesystem::exists(server.Path("e.bin")));
  EXPECT_EQ(client_.FtpDisconnect(handle), 0);
  EXPECT_EQ(server.Log().find("session reuse required"), std::string::npos)
      << server.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FtpsTransferTest,
    ::testing::Values(TlsCase{false, true, false}, TlsCase{false, false, false},
                      TlsCase{true, true, false}, TlsCase{true, false, false},
                      TlsCase{false, true, true}, TlsCase{true, false, true}),
    TlsCaseName);

// The client gathers its writes into pieces of 256 KiB, and the TLS records
// of a piece go out together: pieces that end mid-record, on a record
// boundary, exactly at or around 1 MiB (four pieces), and an empty file all
// arrive byte for byte, on both TLS versions.
TEST_F(FtpsClientTest, UploadsOfEveryShapeArriveByteForByte) {
  struct Shape {
    size_t size;
    size_t block;
  };
  constexpr size_t kMiB = 1 << 20;
  const Shape shapes[] = {
      {0, 1000},         {1, 1000},           {16384, 16384},
      {16385, 1000},     {kMiB - 1, 1000},    {kMiB, 16384},
      {kMiB + 1, 65536}, {kMiB + 1000, 1000}, {3 * kMiB + 17, 1000},
      {3 * kMiB, 65536},
  };
  for (bool tls12_only : {false, true}) {
    FtpsServerOptions options;
    options.tls12_only = tls12_only;
    TestFtpsServer server(options);
    ScopedEnv ca(kFtpCaFileVariable, server.CaFile());
    int handle = 0;
    ASSERT_EQ(LogOn("ftpes://127.0.0.1", server.port(), &handle), 0)
        << client_.FtpGetLastError();
    ASSERT_NE(client_.FtpSetFileType(handle, 3), 0);
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::to_string(shape.size) + " bytes in blocks of " +
                   std::to_string(shape.block) +
                   (tls12_only ? ", TLS 1.2" : ", TLS 1.3"));
      const std::string bytes =
          RandomBytes(shape.size, static_cast<unsigned>(shape.size + 1));
      const std::string name = "up" + std::to_string(shape.size) + ".bin";
      EXPECT_EQ(Upload(handle, name, bytes, shape.block), 0)
          << client_.FtpGetLastError() << server.Log();
      EXPECT_TRUE(SameBytes(ReadFile(server.Path(name)), bytes));
    }
    EXPECT_EQ(client_.FtpDisconnect(handle), 0);
  }
}

// A server that reads and sends slowly: uploaded pieces wait for the
// connection to take them (writes are refused meanwhile and offered again),
// and a download that lasts longer than its session's time-out completes
// while bytes keep coming.
TEST_F(FtpsClientTest, ASlowServerGetsAndSendsEveryByte) {
  FtpsServerOptions options;
  // vsftpd lets an upload run ahead of its rate at first: at 3 MiB/s the
  // 8 MiB upload sometimes took under 1.5 s; at 2 MiB/s it takes over 2.5 s.
  options.max_rate = 2 << 20;
  TestFtpsServer server(options);
  ScopedEnv ca(kFtpCaFileVariable, server.CaFile());
  const std::string bytes = RandomBytes((8 << 20) + 4321, 12);
  QElapsedTimer clock;
  for (int timeout_seconds : {10, 1}) {
    int handle = 0;
    ASSERT_EQ(
        LogOn("ftpes://127.0.0.1", server.port(), &handle, 1, timeout_seconds),
        0)
        << client_.FtpGetLastError();
    ASSERT_NE(client_.FtpSetFileType(handle, 3), 0);
    clock.start();
    if (timeout_seconds == 10) {
      EXPECT_EQ(Upload(handle, "slow.bin", bytes, 4096), 0)
          << client_.FtpGetLastError() << server.Log();
      EXPECT_TRUE(SameBytes(ReadFile(server.Path("slow.bin")), bytes));
    } else {
      EXPECT_TRUE(SameBytes(Download(handle, "slow.bin"), bytes));
    }
    EXPECT_GT(clock.elapsed(), 1500) << "the server did not hold back";
    EXPECT_EQ(client_.FtpDisconnect(handle), 0);
  }
}

// The server dies in the middle of a transfer: the TLS stream ends without
// close_notify and no reply comes. A download delivers what arrived and
// then fails with a lost connection; an upload is not confirmed.
class FtpsCutTest : public FtpsClientTest,
                    public ::testing::WithParamInterface<bool> {};

TEST_P(FtpsCutTest, ADownloadCutMidwayKeepsWhatArrivedAndFails) {
  TestFtpsServer server;
  ScopedEnv ca(kFtpCaFileVariable, server.CaFile());
  const std::string bytes = RandomBytes(32 << 20, 7);
  WriteFile(server.Path("big.bin"), bytes);
  int handle = 0;
  ASSERT_EQ(LogOn("ftpes://127.0.0.1", server.port(), &handle, GetParam()), 0);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "big.bin", FtpDirection::kRead, 0), 0)
      << client_.FtpGetLastError();
  server.KillSessions();
  bool failed = false;
  std::string received = Drain(handle, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorConnectionLost);
  EXPECT_LT(received.size(), bytes.size());
  EXPECT_TRUE(SameBytes(received, bytes.substr(0, received.size())));
  EXPECT_EQ(client_.FtpCloseFile(handle), -1);
}

TEST_P(FtpsCutTest, AnUploadCutMidwayIsNotConfirmed) {
  TestFtpsServer server;
  ScopedEnv ca(kFtpCaFileVariable, server.CaFile());
  int handle = 0;
  ASSERT_EQ(LogOn("ftpes://127.0.0.1", server.port(), &handle, GetParam()), 0);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "up.bin", FtpDirection::kWrite, 0), 0)
      << client_.FtpGetLastError();
  const std::string block(1000, 'x');
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(client_.FtpWrite(handle, block.data(), 1000), 1000);
  }
  server.KillSessions();
  int refused = 0;
  for (int i = 0; i < 64000 && refused == 0; ++i) {
    refused = client_.FtpWrite(handle, block.data(), 1000) < 0 ? 1 : 0;
  }
  EXPECT_EQ(client_.FtpCloseFile(handle), -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorConnectionLost);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpsCutTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& passive) {
                           return passive.param ? "Passive" : "Active";
                         });

TEST_F(FtpsClientTest, EveryRemoteCommandWorksOverTls) {
  TestFtpsServer server;
  ScopedEnv ca(kFtpCaFileVariable, server.CaFile());
  int handle = 0;
  ASSERT_EQ(LogOn("FTPES://127.0.0.1", 0 + server.port(), &handle), 0)
      << client_.FtpGetLastError();
  std::string directory;
  ASSERT_EQ(client_.FtpGetDirectoryA(handle, &directory), 0);
  EXPECT_EQ(directory, server.root());
  EXPECT_EQ(client_.FtpCreateDirectoryA(handle, "sub"), 0);
  EXPECT_EQ(client_.FtpChangeDirectoryA(handle, "sub"), 0);
  EXPECT_EQ(Upload(handle, "x.bin", "12345"), 0);
  int64_t size = 0;
  EXPECT_EQ(client_.FtpGetFileSizeA(handle, "x.bin", &size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(client_.FtpRenameFileA(handle, "x.bin", "y.bin"), 0);
  EXPECT_EQ(ReadFile(server.Path("sub/y.bin")), "12345");
  EXPECT_EQ(client_.FtpDeleteFileA(handle, "y.bin"), 0);
  EXPECT_EQ(client_.FtpChangeDirectoryA(handle, ".."), 0);
  EXPECT_EQ(client_.FtpRemoveDirectoryA(handle, "sub"), 0);
  EXPECT_FALSE(std::filesystem::exists(server.Path("sub")));
  EXPECT_EQ(client_.FtpDeleteFileA(handle, "none"), -1);
  EXPECT_EQ(client_.FtpGetLastError(), 550);
}

// A server whose certificate or key is refused hears nothing after the
// handshake: no USER, no password.
struct RefusalCase {
  const char* name;
  FtpsCertificate certificate;
  bool trust_test_authority;
  const char* pin;  // "right", "other", a literal setting, or ""
  const char* host;
  int code;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FtpsRefusalTest : public FtpsClientTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FtpsRefusalTest, LogonFailsWithTheReasonsCodeAndSendsNothingMore) {
  const RefusalCase& c = GetParam();
  FtpsServerOptions options;
  options.certificate = c.certificate;
  TestFtpsServer server(options);
  ScopedEnv ca(kFtpCaFileVariable,
               c.trust_test_authority ? server.CaFile() : "");
  std::string pin = c.pin;
  if (pin == "right") pin = server.Pin();
  if (pin == "other") pin = server.OtherPin();
  ScopedEnv pinned(kFtpTlsPinVariable, pin);
  int handle = 0;
  EXPECT_EQ(LogOn(std::string("ftpes://") + c.host, server.port(), &handle),
            -1);
  EXPECT_EQ(client_.FtpGetLastError(), c.code);
  client_.FtpDisconnect(handle);
  EXPECT_EQ(server.Log().find("USER"), std::string::npos) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpsRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownAuthority", FtpsCertificate::kValid, false, "",
                    "127.0.0.1", kFtpErrorUnknownAuthority},
        RefusalCase{"NameMismatch", FtpsCertificate::kOtherName, true, "",
                    "127.0.0.1", kFtpErrorNameMismatch},
        RefusalCase{"Expired", FtpsCertificate::kExpired, true, "", "localhost",
                    kFtpErrorCertificateExpired},
        RefusalCase{"WrongPin", FtpsCertificate::kValid, true, "other",
                    "127.0.0.1", kFtpErrorPinMismatch},
        RefusalCase{"WrongPinWithoutAuthority", FtpsCertificate::kValid, false,
                    "other", "127.0.0.1", kFtpErrorPinMismatch},
        RefusalCase{"MalformedPin", FtpsCertificate::kValid, true, "md5//AAAA",
                    "127.0.0.1", kFtpErrorTlsSetting}),
    NameBy(&RefusalCase::name));

TEST_F(FtpsClientTest, TheRightPinIsAcceptedWithoutAnAuthority) {
  TestFtpsServer server;
  ScopedEnv pinned(kFtpTlsPinVariable, server.Pin());
  int handle = 0;
  ASSERT_EQ(LogOn("ftpes://127.0.0.1", server.port(), &handle), 0)
      << client_.FtpGetLastError();
  WriteFile(server.Path("p.txt"), "pinned");
  EXPECT_EQ(Download(handle, "p.txt"), "pinned");
}

TEST_F(FtpsClientTest, AMissingCaFileIsRefusedNotPassedOver) {
  TestFtpsServer server;
  ScopedEnv ca(kFtpCaFileVariable, server.CaFile() + ".missing");
  int handle = 0;
  EXPECT_EQ(LogOn("ftpes://127.0.0.1", server.port(), &handle), -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorTlsSetting);
}

// Further authorities widen the trust only by themselves: a server whose
// authority is neither among them nor the system's is still refused.
TEST_F(FtpsClientTest, ACaFileOfAnotherAuthorityIsNoTrustForThisServer) {
  TestFtpsServer server;
  TempDir other;
  ASSERT_TRUE(MakeTestCertificates(other.path()));
  ScopedEnv ca(kFtpCaFileVariable, other.Join("ca.pem"));
  int handle = 0;
  EXPECT_EQ(LogOn("ftpes://127.0.0.1", server.port(), &handle), -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorUnknownAuthority);
}

TEST_F(FtpsClientTest, ExplicitTlsAgainstAServerWithoutTlsSendsNoUser) {
  TestFtpServer server;  // plain FTP: AUTH TLS is an unknown command
  int handle = 0;
  EXPECT_EQ(LogOn("ftpes://127.0.0.1", server.port(), &handle), -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorTlsRefused);
  client_.FtpDisconnect(handle);
  std::vector<std::string> commands = server.ReceivedCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "AUTH TLS");
  EXPECT_EQ(commands.size(), 1u) << "sent after the refusal: " << commands[1];
}

TEST_F(FtpsClientTest, ImplicitTlsAgainstAServerWithoutTlsFails) {
  TestFtpServer server;
  int handle = 0;
  EXPECT_EQ(LogOn("ftps://127.0.0.1", server.port(), &handle), -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorTlsFailed);
  client_.FtpDisconnect(handle);
  EXPECT_TRUE(server.ReceivedCommands().empty());
}

// Relays one TCP connection from a loopback port to `target_port` and
// records what the client sent: a capture of the control connection.
class CapturingRelay {
 public:
  explicit CapturingRelay(int target_port) : target_port_(target_port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~CapturingRelay() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::string ClientBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_bytes_;
  }

 private:
  void Run() {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(target_port_));
    if (connect(server, reinterpret_cast<sockaddr*>(&address),
                sizeof address) == 0) {
      Pump(client, server);
    }
    close(server);
    close(client);
  }
  void Pump(int client, int server) {
    pollfd fds[3] = {
        {client, POLLIN, 0}, {server, POLLIN, 0}, {listener_, POLLIN, 0}};
    char buffer[16384];
    while (poll(fds, 3, 20000) > 0 && fds[2].revents == 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) return;
        if (i == 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          client_bytes_.append(buffer, static_cast<size_t>(n));
        }
        if (write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n) return;
      }
    }
  }

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string client_bytes_;
};

TEST_F(FtpsClientTest, OnlyAuthTlsCrossesTheControlConnectionInTheClear) {
  TestFtpsServer server;
  ScopedEnv ca(kFtpCaFileVariable, server.CaFile());
  CapturingRelay relay(server.port());
  int handle = 0;
  ASSERT_EQ(LogOn("ftpes://127.0.0.1", relay.port(), &handle), 0)
      << client_.FtpGetLastError();
  std::string directory;
  EXPECT_EQ(client_.FtpGetDirectoryA(handle, &directory), 0);
  EXPECT_EQ(client_.FtpDisconnect(handle), 0);
  std::string capture = relay.ClientBytes();
  ASSERT_EQ(capture.rfind("AUTH TLS\r\n", 0), 0u) << capture;
  EXPECT_EQ(capture.find(kPassword), std::string::npos);
  EXPECT_EQ(capture.find("USER"), std::string::npos);
  EXPECT_EQ(capture.find("PWD"), std::string::npos);
  EXPECT_NE(server.Log().find("\"PWD\""), std::string::npos) << server.Log();
}

TEST(FtpAddressTest, SchemesChooseTheProtocolAndTheDefaultPort) {
  struct Case {
    const char* written;
    int port;
    FtpScheme scheme;
    const char* host;
    int effective_port;
  };
  const Case cases[] = {
      {"example.org", 0, FtpScheme::kFtp, "example.org", 21},
      {"ftp://example.org", 2121, FtpScheme::kFtp, "example.org", 2121},
      {"ftpes://example.org/", 0, FtpScheme::kFtpes, "example.org", 21},
      {"FTPS://example.org", 0, FtpScheme::kFtps, "example.org", 990},
      {"ftps://[::1]", 9990, FtpScheme::kFtps, "::1", 9990},
  };
  for (const Case& c : cases) {
    std::optional<FtpAddress> address = ParseFtpAddress(c.written, c.port);
    ASSERT_TRUE(address) << c.written;
    EXPECT_EQ(address->scheme, c.scheme) << c.written;
    EXPECT_EQ(address->host, c.host) << c.written;
    EXPECT_EQ(address->port, c.effective_port) << c.written;
  }
  EXPECT_FALSE(ParseFtpAddress("http://example.org", 0));
  EXPECT_FALSE(ParseFtpAddress("ftps://", 0));
}

}  // namespace
}  // namespace korvo::testing
