// The FTP client against a real FTP server on loopback.
#include "ftp/client/ftp_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <string>

#include "tests/support/ftp_server.h"
#include "tests/support/test_names.h"
#include "tests/support/toolkit.h"

namespace korvo::testing {
namespace {

bool Contains(const std::vector<std::string>& lines,
              const std::string& fragment) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(fragment) != std::string::npos;
  });
}

class FtpClientTest : public ::testing::Test {
 protected:
  // Connects and logs on to `server`; returns the handle.
  int LogOn(const TestFtpServer& server, int passive = 1, int timeout = 10) {
    EXPECT_NE(client_.FtpInitializeA(), 0);
    int handle = client_.FtpConnectA("127.0.0.1", server.port(), kFtpUser,
                                     kFtpPassword, timeout, passive, 0);
    EXPECT_GT(handle, 0) << client_.FtpGetLastError();
    EXPECT_EQ(client_.FtpLoginA(handle, kFtpUser, kFtpPassword, ""), 0)
        << client_.FtpGetLastError();
    return handle;
  }

  // Reads the remote file open on `handle` as a download does: blocks of
  // 1000 bytes on each notification, until the end or a failed read.
  // Returns the bytes; `*failed` tells whether a read returned 0.
  std::string Drain(int handle, bool* failed) {
    std::string received;
    bool done = false;
    *failed = false;
    client_.SetNotificationHandler([&](int code) {
      ++notifications_;
      if (code != kFtpNotifyReadable && code != kFtpNotifyClosed) return;
      char buffer[1000];
      for (;;) {
        int n = client_.FtpRead(handle, buffer, sizeof buffer);
        if (n == -1) break;
        if (n == 0) {
          *failed = done = true;
          return;
        }
        received.append(buffer, static_cast<size_t>(n));
      }
      if (client_.FtpEndOfFile(handle) != 0) done = true;
    });
    WaitUntil([&] { return done; }, std::chrono::seconds(30),
              [] {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                                50);
              });
    client_.SetNotificationHandler(nullptr);
    EXPECT_TRUE(done) << "the transfer neither ended nor failed";
    return received;
  }

  // Writes `bytes` in blocks of 1000 as an upload does; returns the result
  // of FtpCloseFile.
  int Upload(int handle, const std::string& bytes) {
    size_t position = 0;
    int refusals = 0;
    while (position < bytes.size() && refusals < 100) {
      int size =
          static_cast<int>(std::min<size_t>(1000, bytes.size() - position));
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
  int notifications_ = 0;
};

TEST_F(FtpClientTest, LogsOnAndReadsTheCurrentDirectory) {
  TestFtpServer server;
  int handle = LogOn(server);
  std::string directory;
  ASSERT_EQ(client_.FtpGetDirectoryA(handle, &directory), 0);
  EXPECT_EQ(directory, "/");
  EXPECT_EQ(client_.FtpDisconnect(handle), 0);
  EXPECT_TRUE(Contains(server.ReceivedCommands(), "QUIT"));
}

TEST_F(FtpClientTest, WrongPasswordIsRefusedWithTheServersCode) {
  TestFtpServer server;
  ASSERT_NE(client_.FtpInitializeA(), 0);
  int handle =
      client_.FtpConnectA("127.0.0.1", server.port(), kFtpUser, "", 10, 1, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(client_.FtpLoginA(handle, kFtpUser, "wrong", ""), -1);
  EXPECT_EQ(client_.FtpGetLastError(), 530);
}

// The modes a data connection can be made in, against a server that knows
// the extended commands and one that only knows PASV and PORT.
struct ModeCase {
  const char* name;
  int passive;
  bool refuse_extended;
  const char* expected_command;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class DataPathTest : public FtpClientTest,
                     public ::testing::WithParamInterface<ModeCase> {
 protected:
  FtpServerOptions Options() const {
    FtpServerOptions options;
    options.refuse_extended = GetParam().refuse_extended;
    return options;
  }
};

TEST_P(DataPathTest, DownloadDeliversEveryByteThroughNotifications) {
  TestFtpServer server(Options());
  std::string contents = RandomBytes(9 * 1024 * 1024 + 17, 1);
  WriteFile(server.Path("big.bin"), contents);
  int handle = LogOn(server, GetParam().passive);
  ASSERT_NE(client_.FtpSetFileType(handle, 3), 0);
  int64_t size = 0;
  ASSERT_EQ(client_.FtpGetFileSizeA(handle, "big.bin", &size), 0);
  EXPECT_EQ(size, static_cast<int64_t>(contents.size()));
  ASSERT_EQ(client_.FtpOpenFileA(handle, "big.bin", FtpDirection::kRead, 0), 0)
      << client_.FtpGetLastError();
  bool failed = false;
  std::string received = Drain(handle, &failed);
  EXPECT_FALSE(failed) << client_.FtpGetLastError();
  EXPECT_TRUE(received == contents)
      << received.size() << " bytes of " << contents.size();
  EXPECT_NE(client_.FtpEndOfFile(handle), 0);
  EXPECT_EQ(client_.FtpCloseFile(handle), 0);
  EXPECT_TRUE(Contains(server.ReceivedCommands(), GetParam().expected_command));
  // The session goes on after the transfer.
  std::string directory;
  EXPECT_EQ(client_.FtpGetDirectoryA(handle, &directory), 0);
}

TEST_P(DataPathTest, UploadStoresEveryByte) {
  TestFtpServer server(Options());
  std::string contents = RandomBytes(2 * 1024 * 1024 + 500, 2);
  int handle = LogOn(server, GetParam().passive);
  ASSERT_NE(client_.FtpSetFileType(handle, 3), 0);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "up.bin", FtpDirection::kWrite, 0), 0)
      << client_.FtpGetLastError();
  EXPECT_EQ(Upload(handle, contents), 0) << client_.FtpGetLastError();
  EXPECT_TRUE(ReadFile(server.Path("up.bin")) == contents);
  EXPECT_TRUE(Contains(server.ReceivedCommands(), GetParam().expected_command));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DataPathTest,
    ::testing::Values(ModeCase{"Epsv", 1, false, "EPSV"},
                      ModeCase{"Pasv", 1, true, "PASV"},
                      ModeCase{"Eprt", 0, false, "EPRT |1|127.0.0.1|"},
                      ModeCase{"Port", 0, true, "PORT 127,0,0,1,"}),
    NameBy(&ModeCase::name));

TEST_F(FtpClientTest, PassiveReplyAddressIsIgnored) {
  // The server names another loopback address, where nothing listens; the
  // data connection must still go to the control connection's peer.
  FtpServerOptions options;
  options.refuse_extended = true;
  options.pasv_address = "127.0.0.2";
  TestFtpServer server(options);
  WriteFile(server.Path("small.txt"), "hello");
  int handle = LogOn(server);
  ASSERT_NE(client_.FtpSetFileType(handle, 3), 0);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "small.txt", FtpDirection::kRead, 0),
            0)
      << client_.FtpGetLastError();
  bool failed = false;
  EXPECT_EQ(Drain(handle, &failed), "hello");
  EXPECT_FALSE(failed);
}

TEST_F(FtpClientTest, DownloadCutShortByTheServerFailsWithItsCode) {
  FtpServerOptions options;
  options.abort_retr_after = 5000;
  TestFtpServer server(options);
  std::string contents = RandomBytes(20000, 3);
  WriteFile(server.Path("cut.bin"), contents);
  int handle = LogOn(server);
  ASSERT_NE(client_.FtpSetFileType(handle, 3), 0);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "cut.bin", FtpDirection::kRead, 0), 0);
  bool failed = false;
  std::string received = Drain(handle, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(client_.FtpGetLastError(), 426);
  EXPECT_TRUE(received == contents.substr(0, 5000)) << received.size();
  EXPECT_EQ(client_.FtpEndOfFile(handle), 0);
  client_.FtpCloseFile(handle);
  std::string directory;
  EXPECT_EQ(client_.FtpGetDirectoryA(handle, &directory), 0);
}

TEST_F(FtpClientTest, ClosingAnUnfinishedDownloadKeepsTheSessionInStep) {
  TestFtpServer server;
  WriteFile(server.Path("big.bin"), RandomBytes(16 * 1024 * 1024, 5));
  WriteFile(server.Path("small.txt"), "small");
  int handle = LogOn(server);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "big.bin", FtpDirection::kRead, 0), 0);
  EXPECT_EQ(client_.FtpCloseFile(handle), -1);  // abandoned: not complete
  EXPECT_EQ(client_.FtpGetLastError(), 426);
  // The next commands get their own replies.
  int64_t size = 0;
  ASSERT_EQ(client_.FtpGetFileSizeA(handle, "small.txt", &size), 0);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "small.txt", FtpDirection::kRead, 0),
            0);
  bool failed = false;
  EXPECT_EQ(Drain(handle, &failed), "small");
  EXPECT_EQ(client_.FtpCloseFile(handle), 0);
}

TEST_F(FtpClientTest, StalledDownloadFailsAfterTheTimeout) {
  FtpServerOptions options;
  options.stall_retr = true;
  TestFtpServer server(options);
  WriteFile(server.Path("f.bin"), "data");
  int handle = LogOn(server, 1, 1);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "f.bin", FtpDirection::kRead, 0), 0);
  bool failed = false;
  EXPECT_EQ(Drain(handle, &failed), "");
  EXPECT_TRUE(failed);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorTimedOut);
}

TEST_F(FtpClientTest, MissingRemoteFileCannotBeOpened) {
  TestFtpServer server;
  int handle = LogOn(server);
  EXPECT_EQ(client_.FtpOpenFileA(handle, "none", FtpDirection::kRead, 0), -1);
  EXPECT_EQ(client_.FtpGetLastError(), 550);
  int64_t size = -7;
  EXPECT_EQ(client_.FtpGetFileSizeA(handle, "none", &size), -1);
  EXPECT_EQ(client_.FtpGetLastError(), 550);
  EXPECT_EQ(size, -7);
}

TEST_F(FtpClientTest, RefusedUploadCannotBeOpened) {
  FtpServerOptions options;
  options.refuse_stor = true;
  TestFtpServer server(options);
  int handle = LogOn(server);
  EXPECT_EQ(client_.FtpOpenFileA(handle, "up.bin", FtpDirection::kWrite, 0),
            -1);
  EXPECT_EQ(client_.FtpGetLastError(), 553);
}

TEST_F(FtpClientTest, UploadTheServerFailsAtTheEndIsAFailure) {
  FtpServerOptions options;
  options.fail_stor_at_end = true;
  TestFtpServer server(options);
  int handle = LogOn(server);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "up.bin", FtpDirection::kWrite, 0), 0);
  EXPECT_EQ(Upload(handle, RandomBytes(30000, 4)), -1);
  EXPECT_EQ(client_.FtpGetLastError(), 451);
}

TEST_F(FtpClientTest, UploadTheServerGivesUpMidwayIsRefusedWithItsCode) {
  FtpServerOptions options;
  options.fail_stor_after = 100000;
  TestFtpServer server(options);
  int handle = LogOn(server);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "up.bin", FtpDirection::kWrite, 0), 0);
  std::string block(1000, 'x');
  int refusals = 0;
  for (int i = 0; i < 20000 && refusals < 3; ++i) {
    if (client_.FtpWrite(handle, block.data(), 1000) < 0) ++refusals;
  }
  EXPECT_EQ(refusals, 3) << "writes went on after the server gave up";
  EXPECT_EQ(client_.FtpGetLastError(), 452);
  EXPECT_EQ(client_.FtpCloseFile(handle), -1);
  EXPECT_EQ(client_.FtpGetLastError(), 452);
  std::string directory;
  EXPECT_EQ(client_.FtpGetDirectoryA(handle, &directory), 0);
}

TEST_F(FtpClientTest, EmptyUploadCreatesAnEmptyFile) {
  TestFtpServer server;
  int handle = LogOn(server);
  ASSERT_EQ(client_.FtpOpenFileA(handle, "empty", FtpDirection::kWrite, 0), 0);
  EXPECT_EQ(client_.FtpCloseFile(handle), 0);
  EXPECT_TRUE(Contains(server.ReceivedCommands(), "STOR empty"));
  EXPECT_EQ(ReadFile(server.Path("empty")), "");
}

TEST_F(FtpClientTest, SilentServerTimesOut) {
  FtpServerOptions options;
  options.silent = true;
  TestFtpServer server(options);
  ASSERT_NE(client_.FtpInitializeA(), 0);
  EXPECT_EQ(client_.FtpConnectA("127.0.0.1", server.port(), "", "", 1, 1, 0),
            -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorTimedOut);
}

// Greetings that never end: cut off by the reply limits, or by the one
// time-out that the connect and its greeting share.
struct GreetingCase {
  const char* name;
  const char* mode;
  int code;
};

void PrintTo(const GreetingCase& c, std::ostream* out) { *out << c.name; }

class EndlessGreetingTest : public FtpClientTest,
                            public ::testing::WithParamInterface<GreetingCase> {
};

TEST_P(EndlessGreetingTest, ConnectFailsWithinTheTimeOut) {
  HostileFtpServer server({.mode = GetParam().mode});
  ASSERT_NE(client_.FtpInitializeA(), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_.FtpConnectA("127.0.0.1", server.port(), "", "", 2, 1, 0),
            -1);
  EXPECT_EQ(client_.FtpGetLastError(), GetParam().code);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(2000 + 1500));
}

INSTANTIATE_TEST_SUITE_P(
    Greetings, EndlessGreetingTest,
    ::testing::Values(
        GreetingCase{"Endless", "endless-greeting", kFtpErrorBadReply},
        GreetingCase{"AlwaysWaiting", "waiting-greeting", kFtpErrorTimedOut}),
    NameBy(&GreetingCase::name));

TEST_F(FtpClientTest, NamesWithLineBreaksAreNeverSent) {
  TestFtpServer server;
  WriteFile(server.Path("victim"), "x");
  int handle = LogOn(server);
  for (const char* name :
       {"a\r\nDELE victim", "a\nDELE victim", "a\rDELE victim"}) {
    EXPECT_EQ(client_.FtpCreateDirectoryA(handle, name), -1);
    EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorBadName);
  }
  EXPECT_EQ(client_.FtpRenameFileA(handle, "victim", "b\nDELE victim"), -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorBadName);
  int other = client_.FtpConnectA("127.0.0.1", server.port(), "", "", 5, 1, 0);
  EXPECT_EQ(client_.FtpLoginA(other, "user\r\nDELE victim", "x", ""), -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorBadName);
  EXPECT_EQ(ReadFile(server.Path("victim")), "x");
  EXPECT_FALSE(Contains(server.ReceivedCommands(), "DELE"));
}

TEST_F(FtpClientTest, HandlesThatAreNoOpenConnectionFailEveryCall) {
  TestFtpServer server;
  int closed = LogOn(server);
  ASSERT_EQ(client_.FtpDisconnect(closed), 0);
  for (int handle : {0, -1, 12345, closed}) {
    SCOPED_TRACE(handle);
    std::string text;
    int64_t size = 0;
    char buffer[10];
    EXPECT_EQ(client_.FtpLoginA(handle, "u", "p", ""), -1);
    EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorBadHandle);
    EXPECT_EQ(client_.FtpSetFileType(handle, 3), 0);
    EXPECT_EQ(client_.FtpGetFileSizeA(handle, "a", &size), -1);
    EXPECT_EQ(client_.FtpOpenFileA(handle, "a", FtpDirection::kRead, 0), -1);
    EXPECT_EQ(client_.FtpRead(handle, buffer, 10), 0);
    EXPECT_EQ(client_.FtpWrite(handle, buffer, 10), -1);
    EXPECT_EQ(client_.FtpEndOfFile(handle), 0);
    EXPECT_EQ(client_.FtpGetDirectoryA(handle, &text), -1);
    EXPECT_EQ(client_.FtpChangeDirectoryA(handle, "a"), -1);
    EXPECT_EQ(client_.FtpDeleteFileA(handle, "a"), -1);
    EXPECT_EQ(client_.FtpRenameFileA(handle, "a", "b"), -1);
    EXPECT_EQ(client_.FtpSetPassiveMode(handle, 1), -1);
    EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorBadHandle);
  }
}

TEST_F(FtpClientTest, ConnectionRefusedIsAConnectFailure) {
  ASSERT_NE(client_.FtpInitializeA(), 0);
  EXPECT_EQ(client_.FtpConnectA("127.0.0.1", 1, "", "", 5, 1, 0), -1);
  EXPECT_EQ(client_.FtpGetLastError(), kFtpErrorConnectFailed);
}

TEST(FtpClientStartTest, ConnectBeforeInitializeFails) {
  FtpClient client;
  EXPECT_EQ(client.FtpConnectA("127.0.0.1", 21, "", "", 5, 1, 0), -1);
  EXPECT_EQ(client.FtpGetLastError(), kFtpErrorNotInitialized);
}

}  // namespace
}  // namespace korvo::testing
