// GETFILE and PUTFILE against a real FTP server on loopback, run in this
// process so that the collected error text and the status window's figures
// can be checked; a scripted stand-in wraps the real library only for
// partial and refused room for writes and for reads that find nothing for
// now.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/status_window.h"
#include "ftp/client/ftp_client.h"
#include "tests/support/ftp_server.h"
#include "tests/support/ftps_server.h"
#include "tests/support/in_process_run.h"
#include "tests/support/korvo_process.h"
#include "tests/support/scripted_ftp_library.h"

namespace korvo::testing {
namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class TransferTest : public ::testing::Test {
 protected:
  explicit TransferTest(FtpServerOptions options = {}) : server_(options) {}

  // "SET(127.0.0.1,<port>,user,secret,,1) LOGON " followed by `commands`.
  std::string LogOn(const std::string& commands) const {
    return "SET(127.0.0.1," + std::to_string(server_.port()) + "," + kFtpUser +
           "," + kFtpPassword + ",,1) LOGON " + commands;
  }

  // Runs `command_text` with the real library behind the scripted stand-in.
  InProcessResult Run(const std::string& command_text) {
    InProcessRun run;
    scripted_.after_scripted_pause = [&run] {
      run.loop.PostEvent(kDataReadableEvent);
    };
    InProcessResult result;
    result.error_text = run.Run(command_text, &scripted_);
    result.log = run.view.log;
    result.last_figures = run.view.last_figures;
    return result;
  }

  TestFtpServer server_;
  TempDir local_;
  FtpClient real_;
  ScriptedFtpLibrary scripted_{&real_};
};

class RoundTripTest : public TransferTest,
                      public ::testing::WithParamInterface<size_t> {};

TEST_P(RoundTripTest, FileGoesUpAndComesBackByteForByte) {
  const size_t size = GetParam();
  const std::string contents = RandomBytes(size, static_cast<unsigned>(size));
  WriteFile(local_.Join("source"), contents);
  WriteFile(local_.Join("copy"),
            "older and longer contents than some of the files");
  InProcessResult run =
      Run(LogOn("SHOWSTATUS PUTFILE(remote.bin, " + local_.Join("source") +
                ") GETFILE(remote.bin, " + local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(ReadFile(server_.Path("remote.bin")) == contents);
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents);
  EXPECT_EQ(run.last_figures.total_to_transfer, static_cast<int64_t>(size));
  EXPECT_EQ(run.last_figures.total_transferred, static_cast<int64_t>(size));
  const std::vector<std::string> expected_lines = {
      "Transferring local file \"" + local_.Join("source") +
          "\" to \"remote.bin\" on host computer.",
      "Downloading \"remote.bin\""};
  for (const std::string& line : expected_lines) {
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), line.substr(0, 100)),
              run.log.end())
        << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest,
                         ::testing::Values(0, 1, 999, 1000, 1001, 2500,
                                           3 * 1024 * 1024 + 17),
                         [](const ::testing::TestParamInfo<size_t>& size) {
                           return "Bytes" + std::to_string(size.param);
                         });

// The same round trips over TLS (vsftpd requiring protected data
// connections that resume the session): the same bytes, figures and lines.
constexpr char kCaFileVariable[] = "KORVO_CA_FILE";

class TlsTransferTest : public ::testing::Test {
 protected:
  TlsTransferTest() { setenv(kCaFileVariable, server_.CaFile().c_str(), 1); }
  ~TlsTransferTest() override { unsetenv(kCaFileVariable); }

  TestFtpsServer server_;
  TempDir local_;
  FtpClient real_;
  ScriptedFtpLibrary scripted_{&real_};
};

class TlsRoundTripTest : public TlsTransferTest,
                         public ::testing::WithParamInterface<size_t> {};

TEST_P(TlsRoundTripTest, FileGoesUpAndComesBackByteForByte) {
  const size_t size = GetParam();
  const std::string contents = RandomBytes(size, static_cast<unsigned>(size));
  WriteFile(local_.Join("source"), contents);
  WriteFile(local_.Join("copy"), "older contents");
  InProcessRun run;
  std::string error_text =
      run.Run("SET(ftpes://127.0.0.1," + std::to_string(server_.port()) +
                  ",anonymous,guest,,1) LOGON SHOWSTATUS PUTFILE(remote.bin, " +
                  local_.Join("source") + ") GETFILE(remote.bin, " +
                  local_.Join("copy") + ")",
              &real_);
  EXPECT_EQ(error_text, "");
  EXPECT_TRUE(ReadFile(server_.Path("remote.bin")) == contents);
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents);
  EXPECT_EQ(run.view.last_figures.total_to_transfer,
            static_cast<int64_t>(size));
  EXPECT_EQ(run.view.last_figures.total_transferred,
            static_cast<int64_t>(size));
  EXPECT_NE(std::find(run.view.log.begin(), run.view.log.end(),
                      "Downloading \"remote.bin\""),
            run.view.log.end());
}

// Over TLS the bytes go through the library's room instead; room for part
// of a piece, and none for now, continue from the first byte not taken.
TEST_F(TlsTransferTest, PartialAndRefusedRoomContinuesFromTheFirstByteNotTaken) {
  const std::string contents = RandomBytes(2500, 12);
  WriteFile(local_.Join("source"), contents);
  scripted_.write_script = {600, ScriptedFtpLibrary::kRefuse,
                            ScriptedFtpLibrary::kRefuse};
  InProcessRun run;
  std::string error_text =
      run.Run("SET(ftpes://127.0.0.1," + std::to_string(server_.port()) +
                  ",anonymous,guest,,1) LOGON SHOWSTATUS PUTFILE(r, " +
                  local_.Join("source") + ")",
              &scripted_);
  EXPECT_EQ(error_text, "");
  EXPECT_TRUE(ReadFile(server_.Path("r")) == contents);
  ASSERT_EQ(scripted_.writes.size(), 7u);
  EXPECT_EQ(scripted_.writes[0], "direct:-1") << "TLS cannot send directly";
  EXPECT_EQ(scripted_.writes[1], "room:600");
  EXPECT_EQ(scripted_.writes[2], "taken:600");
  EXPECT_EQ(scripted_.writes[3], "room:-1");
  EXPECT_EQ(scripted_.writes[4], "room:-1");
  EXPECT_EQ(scripted_.writes[6], "taken:1900") << "the rest, from byte 601";
  EXPECT_EQ(run.view.last_figures.total_transferred, 2500);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TlsRoundTripTest,
                         ::testing::Values(0, 1, 999, 1000, 1001, 16385,
                                           3 * 1024 * 1024 + 17),
                         [](const ::testing::TestParamInfo<size_t>& size) {
                           return "Bytes" + std::to_string(size.param);
                         });

TEST_F(TransferTest, APassiveConnectionMovesTheSameBytes) {
  const std::string contents = RandomBytes(3 * 1024 * 1024 + 5, 4);
  WriteFile(local_.Join("source"), contents);
  InProcessResult run =
      Run("SET(127.0.0.1," + std::to_string(server_.port()) +
          ",user,secret,,1,,,1) LOGON PUTFILE(r, " + local_.Join("source") +
          ") GETFILE(r, " + local_.Join("copy") + ")");
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(ReadFile(server_.Path("r")) == contents);
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents);
}

TEST_F(TransferTest, WithTheWindowHiddenNothingIsLoggedAndTheFiguresStay) {
  const std::string contents = RandomBytes(5000, 3);
  WriteFile(local_.Join("source"), contents);
  InProcessResult run = Run(LogOn("PUTFILE(r, " + local_.Join("source") +
                                  ") GETFILE(r, " + local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents);
  EXPECT_EQ(run.last_figures.total_transferred, 0);
  for (const std::string& line : run.log) {
    EXPECT_EQ(line.find("Downloading"), std::string::npos);
    EXPECT_EQ(line.find("Transferring"), std::string::npos);
  }
}

TEST_F(TransferTest,
       AnAbsentRemoteFileFailsAtTheSizeStepAndLeavesTheLocalFile) {
  WriteFile(local_.Join("copy"), "keep me");
  InProcessResult run =
      Run(LogOn("GETFILE(absent.bin, " + local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text,
            "ERROR(Could not get remote host's file size: absent.bin: 550!) ");
  EXPECT_EQ(ReadFile(local_.Join("copy")), "keep me");
  for (const std::string& command : server_.ReceivedCommands()) {
    EXPECT_NE(command.rfind("RETR", 0), 0u) << "nothing is opened";
  }
}

TEST_F(TransferTest, ALocalFileThatCannotBeCreatedGivesTheCreateMessage) {
  WriteFile(server_.Path("r"), "remote bytes");
  std::string bad = local_.Join("no/such/dir");
  InProcessResult run =
      Run(LogOn("IGNOREIFERROR GETFILE(r, " + bad + ") MESSAGEONERROR"));
  EXPECT_EQ(run.error_text, "");  // ignored, so not collected
  EXPECT_NE(
      std::find(run.log.begin(), run.log.end(),
                "ERROR(Could not create local file: \"" + bad + "\": 2!)"),
      run.log.end());
  // The remote file was closed again: the connection serves the next one.
  run = Run(
      LogOn("GETFILE(r, " + bad + ") GETFILE(r, " + local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text,
            "ERROR(Could not create local file: \"" + bad + "\": 2!) ");
  EXPECT_FALSE(Exists(local_.Join("copy"))) << "the run ends at the error";
  run = Run(LogOn("IGNOREIFERROR GETFILE(r, " + bad + ") GETFILE(r, " +
                  local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_EQ(ReadFile(local_.Join("copy")), "remote bytes");
}

TEST_F(TransferTest, WithoutAConnectionBothCommandsDoNothingAndTheRunGoesOn) {
  WriteFile(local_.Join("source"), "data");
  std::string text = "GETFILE(r, " + local_.Join("copy") + ") PUTFILE(r, " +
                     local_.Join("source") + ") SET(127.0.0.1," +
                     std::to_string(server_.port()) +
                     ",user,secret) GETFILE(r, " + local_.Join("copy") +
                     ") PUTFILE(r, " + local_.Join("source") +
                     ") HIDESTATUS NOSUCHCOMMAND";
  InProcessResult run = Run(text);
  EXPECT_EQ(run.error_text, "ERROR(Unknown command passed: NOSUCHCOMMAND) ");
  EXPECT_FALSE(Exists(local_.Join("copy")));
  EXPECT_FALSE(Exists(server_.Path("r")));
  EXPECT_TRUE(server_.ReceivedCommands().empty());
}

TEST_F(TransferTest, PartOfAPieceAndRefusalsContinueFromTheFirstByteNotTaken) {
  const std::string contents = RandomBytes(2500, 11);
  WriteFile(local_.Join("source"), contents);
  scripted_.write_script = {600, ScriptedFtpLibrary::kRefuse,
                            ScriptedFtpLibrary::kRefuse};
  InProcessResult run =
      Run(LogOn("SHOWSTATUS PUTFILE(r, " + local_.Join("source") + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(ReadFile(server_.Path("r")) == contents);
  // Plain FTP sends straight from the mapped file.
  const std::vector<std::string> writes = {"direct:600", "direct:-1",
                                           "direct:-1", "direct:1900"};
  EXPECT_EQ(scripted_.writes, writes) << "the rest goes from byte 601";
  EXPECT_EQ(run.last_figures.total_transferred, 2500);
}

TEST_F(TransferTest, AWriteRefusedPastTheTimeOutIsGivenUp) {
  WriteFile(local_.Join("source"), RandomBytes(3000, 5));
  scripted_.write_script = {1000};
  scripted_.refuse_after_script = true;
  // Time-out of 1 second (argument 7 of SET).
  InProcessResult run =
      Run("SET(127.0.0.1," + std::to_string(server_.port()) +
          ",user,secret,,1,1) LOGON PUTFILE(r, " + local_.Join("source") +
          ") GETFILE(r, " + local_.Join("copy") + ")");
  EXPECT_EQ(run.error_text,
            "ERROR(Remote host took no data for 1 seconds: \"r\"!) ");
  EXPECT_FALSE(Exists(local_.Join("copy"))) << "the run ends at the error";
}

TEST_F(TransferTest, ALocalFileCutShortDuringTheUploadEndsItWithAReadError) {
  // The size was taken when the file was opened; what is read later may
  // end before it. The upload stops instead of offering nothing for ever,
  // names the byte where the file ended, and has sent exactly the bytes
  // the file held up to there.
  const std::string source = local_.Join("source");
  WriteFile(source, RandomBytes(600000, 13));
  scripted_.write_script = {1000};
  scripted_.after_write = [&source](int call) {
    if (call == 1) {
      ASSERT_EQ(truncate(source.c_str(), 100000), 0);
    }
  };
  InProcessResult run = Run(LogOn("PUTFILE(r, " + source + ")"));
  EXPECT_EQ(
      run.error_text,
      "ERROR(Error reading local file: 0 - the file ended at byte 100000) ");
  EXPECT_TRUE(ReadFile(server_.Path("r")) == ReadFile(source));
}

// Plain FTP sends straight from a mapping of the file: a file cut short
// under the mapping makes the send stop where the bytes end (the system
// fills the last page past the end with zeros, so up to a page of them may
// go), and the upload ends with the read error at that byte.
TEST_F(TransferTest, AFileCutShortUnderItsMappingEndsTheUploadWithAReadError) {
  const std::string source = local_.Join("source");
  const std::string contents = RandomBytes(600000, 15);
  WriteFile(source, contents);
  scripted_.before_direct = [&source] {
    ASSERT_EQ(truncate(source.c_str(), 100000), 0);
  };
  InProcessResult run = Run(LogOn("PUTFILE(r, " + source + ")"));
  const std::string prefix =
      "ERROR(Error reading local file: 0 - the file ended at byte ";
  ASSERT_EQ(run.error_text.rfind(prefix, 0), 0u) << run.error_text;
  const int64_t ended = std::stoll(run.error_text.substr(prefix.size()));
  EXPECT_GE(ended, 100000);
  EXPECT_LT(ended, 100000 + 4096);
  const std::string sent = ReadFile(server_.Path("r"));
  EXPECT_EQ(static_cast<int64_t>(sent.size()), ended);
  EXPECT_TRUE(sent.substr(0, 100000) == contents.substr(0, 100000));
}

TEST_F(TransferTest,
       AReadThatFindsNothingBeforeTheEndWaitsForTheNextNotification) {
  // Larger than the library's pieces, so that more follow the pause.
  const std::string contents = RandomBytes(3 << 20, 9);
  WriteFile(server_.Path("r"), contents);
  scripted_.read_script = {ScriptedFtpLibrary::kForward,
                           ScriptedFtpLibrary::kNothingNow};
  InProcessResult run = Run(LogOn("GETFILE(r, " + local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents);
  // After the read that found nothing the pump asked for the end, was told
  // "not yet" and returned; the download went on at the next notification.
  auto pause =
      std::find(scripted_.reads.begin(), scripted_.reads.end(), "read:-1");
  ASSERT_NE(pause, scripted_.reads.end());
  ASSERT_NE(pause + 1, scripted_.reads.end());
  EXPECT_EQ(*(pause + 1), "eof:0");
  EXPECT_NE(std::find_if(pause + 2, scripted_.reads.end(),
                         [](const std::string& read) {
                           return read.rfind("read:", 0) == 0 &&
                                  read != "read:-1" && read != "read:0";
                         }),
            scripted_.reads.end());
}

// Every write to /dev/full fails with "no space". A small file waits in the
// local file's buffer and fails when it is closed at the end; a large one
// fails in the middle, which also drops the connection.
TEST_F(TransferTest, ALocalWriteFailureGivesTheWriteMessage) {
  WriteFile(server_.Path("small"), RandomBytes(5000, 31));
  WriteFile(server_.Path("large"), RandomBytes(3 * 1024 * 1024, 32));
  const std::string message =
      "ERROR(Error writing to local file: 28 - No space left on device!)";
  InProcessResult run = Run(LogOn("GETFILE(small, /dev/full)"));
  EXPECT_EQ(run.error_text, message + " ");
  run = Run(LogOn("IGNOREIFERROR GETFILE(large, /dev/full) GETFILE(small, " +
                  local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_NE(std::find(run.log.begin(), run.log.end(), message), run.log.end());
  EXPECT_FALSE(Exists(local_.Join("copy"))) << "the connection was dropped";
}

class ThrottledServerTest : public TransferTest {
 protected:
  ThrottledServerTest()
      : TransferTest(FtpServerOptions{.rate_limit = 200 * 1000}) {}
};

// The next command starts only once the download has ended, however soon
// after it the loop is idle: uploading the file just downloaded sends it
// whole.
TEST_F(ThrottledServerTest, TheNextCommandWaitsForTheDownloadToEnd) {
  const std::string contents = RandomBytes(100 * 1000, 23);
  WriteFile(server_.Path("r"), contents);
  const std::string copy = local_.Join("copy");
  InProcessResult run = Run(
      LogOn("SHOWSTATUS GETFILE(r, " + copy + ") PUTFILE(back, " + copy + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(ReadFile(copy) == contents);
  EXPECT_TRUE(ReadFile(server_.Path("back")) == contents);
  std::vector<std::string> in_order = {
      "GETFILE", "Downloading \"r\"", "PUTFILE",
      "Transferring local file \"" + copy + "\" to \"back\" on host computer."};
  auto from = run.log.begin();
  for (const std::string& line : in_order) {
    from = std::find(from, run.log.end(), line.substr(0, 100));
    ASSERT_NE(from, run.log.end()) << line;
  }
}

class AbortingServerTest : public TransferTest {
 protected:
  AbortingServerTest()
      : TransferTest(FtpServerOptions{.abort_retr_after = 1500}) {}
};

TEST_F(AbortingServerTest,
       AnAbortedDownloadKeepsItsBytesAndDropsTheConnection) {
  const std::string contents = RandomBytes(5000, 21);
  WriteFile(server_.Path("r"), contents);
  WriteFile(local_.Join("source"), "upload");
  InProcessResult run = Run(LogOn(
      "GETFILE(r, " + local_.Join("copy") + ") GETFILE(r, " +
      local_.Join("again") + ") PUTFILE(up, " + local_.Join("source") + ")"));
  EXPECT_EQ(run.error_text, "ERROR(Remote host closed connection: 426!) ");
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents.substr(0, 1500));
  EXPECT_FALSE(Exists(local_.Join("again")))
      << "no connection after the failure";
  EXPECT_FALSE(Exists(server_.Path("up")));
  std::vector<std::string> commands = server_.ReceivedCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(std::count_if(
                commands.begin(), commands.end(),
                [](const std::string& c) { return c.rfind("RETR", 0) == 0; }),
            1);
}

TEST_F(AbortingServerTest, IgnoreIfErrorCoversTheAbortedDownload) {
  WriteFile(server_.Path("r"), RandomBytes(5000, 22));
  InProcessResult run =
      Run(LogOn("IGNOREIFERROR GETFILE(r, " + local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_EQ(ReadFile(local_.Join("copy")).size(), 1500u);
}

class RefusingStoreTest : public TransferTest {
 protected:
  RefusingStoreTest() : TransferTest(FtpServerOptions{.refuse_stor = true}) {}
};

TEST_F(RefusingStoreTest, ARefusedStoreGivesTheOpenForWritingMessage) {
  WriteFile(local_.Join("source"), "data");
  InProcessResult run = Run(LogOn("PUTFILE(r, " + local_.Join("source") + ")"));
  EXPECT_EQ(
      run.error_text,
      "ERROR(Could not open remote host's file for writing: \"r\": 553!) ");
}

class FailingStoreTest : public TransferTest {
 protected:
  FailingStoreTest()
      : TransferTest(FtpServerOptions{.fail_stor_at_end = true}) {}
};

TEST_F(FailingStoreTest, AnUploadTheServerFailsAtItsEndIsAnError) {
  WriteFile(local_.Join("source"), RandomBytes(4000, 8));
  InProcessResult run =
      Run(LogOn("PUTFILE(r, " + local_.Join("source") + ") HIDESTATUS"));
  EXPECT_EQ(run.error_text,
            "ERROR(Could not complete the upload of \"r\": 451!) ");
}

class StoppingStoreTest : public TransferTest {
 protected:
  StoppingStoreTest()
      : TransferTest(FtpServerOptions{.fail_stor_after = 100000}) {}
};

TEST_F(StoppingStoreTest, AnUploadTheServerGivesUpMidwayEndsWithItsCode) {
  // Writes fail for good once the server has given up: they are not
  // offered again until the 60-second time-out runs out.
  WriteFile(local_.Join("source"), RandomBytes(8 * 1024 * 1024, 14));
  InProcessResult run = Run("SET(127.0.0.1," + std::to_string(server_.port()) +
                            ",user,secret,,1,60) LOGON PUTFILE(r, " +
                            local_.Join("source") + ")");
  EXPECT_EQ(run.error_text,
            "ERROR(Could not complete the upload of \"r\": 452!) ");
}

class StallingServerTest : public TransferTest {
 protected:
  StallingServerTest() : TransferTest(FtpServerOptions{.stall_retr = true}) {}
};

TEST_F(StallingServerTest, ADownloadThatStallsPastTheTimeOutFails) {
  WriteFile(server_.Path("r"), "never sent");
  InProcessResult run =
      Run("SET(127.0.0.1," + std::to_string(server_.port()) +
          ",user,secret,,1,1) LOGON GETFILE(r, " + local_.Join("copy") + ")");
  EXPECT_EQ(run.error_text, "ERROR(Remote host closed connection: 4!) ");
  EXPECT_EQ(ReadFile(local_.Join("copy")), "");
}

TEST_F(TransferTest, ALocalFileThatCannotBeOpenedForUploadGivesItsMessage) {
  InProcessResult run = Run(LogOn("PUTFILE(r, " + local_.Join("absent") + ")"));
  EXPECT_EQ(run.error_text,
            "ERROR(Could not open local file: " + local_.Join("absent") + ") ");
}

// A local file that cannot be read is found out before the remote file is
// opened for writing, so the remote file keeps its contents.
enum class UnreadableSource { kMissing, kDirectory, kLockedByAnother };

std::string SourceName(UnreadableSource source) {
  switch (source) {
    case UnreadableSource::kMissing:
      return "Missing";
    case UnreadableSource::kDirectory:
      return "Directory";
    case UnreadableSource::kLockedByAnother:
      return "LockedByAnother";
  }
  return "";
}

void PrintTo(UnreadableSource source, std::ostream* out) {
  *out << SourceName(source);
}

class UnreadableSourceTest
    : public TransferTest,
      public ::testing::WithParamInterface<UnreadableSource> {};

TEST_P(UnreadableSourceTest, PutFileLeavesTheRemoteFileAlone) {
  WriteFile(server_.Path("keep"), "remote contents");
  std::string source = local_.Join("source");
  int lock_holder = -1;
  switch (GetParam()) {
    case UnreadableSource::kMissing:
      break;
    case UnreadableSource::kDirectory:
      ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
      break;
    case UnreadableSource::kLockedByAnother: {
      // Another program writing the file holds its write lock.
      WriteFile(source, "local contents");
      lock_holder = open(source.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(lock_holder, F_OFD_SETLK, &lock), 0);
      break;
    }
  }
  InProcessResult run = Run(LogOn("PUTFILE(keep, " + source + ")"));
  if (lock_holder >= 0) close(lock_holder);
  EXPECT_EQ(run.error_text,
            "ERROR(Could not open local file: " + source + ") ");
  EXPECT_EQ(ReadFile(server_.Path("keep")), "remote contents");
  for (const std::string& command : server_.ReceivedCommands())
    EXPECT_NE(command.rfind("STOR", 0), 0u) << "no STOR was sent";
}

INSTANTIATE_TEST_SUITE_P(Sources, UnreadableSourceTest,
                         ::testing::Values(UnreadableSource::kMissing,
                                           UnreadableSource::kDirectory,
                                           UnreadableSource::kLockedByAnother),
                         [](const auto& test) {
                           return SourceName(test.param);
                         });

TEST_F(TransferTest, AFileThatMayOnlyBeReadIsUploaded) {
  const std::string path = local_.Join("read-only");
  const std::string contents = RandomBytes(4321, 31);
  WriteFile(path, contents);
  chmod(path.c_str(), 0444);
  // Root may write whatever its mode says; an immutable file it may not.
  bool immutable = geteuid() == 0 &&
                   system(("chattr +i " + path + " 2>/dev/null").c_str()) == 0;
  if (geteuid() == 0 && !immutable)
    GTEST_SKIP() << "no file here is read-only for root";
  InProcessResult run = Run(LogOn("PUTFILE(r, " + path + ")"));
  if (immutable) {
    EXPECT_EQ(system(("chattr -i " + path).c_str()), 0);
  }
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(ReadFile(server_.Path("r")) == contents);
}

// The exit code of whole runs of the program after an aborted download.
TEST_F(AbortingServerTest, TheProgramEndsWithOneOrWithZeroWhenIgnored) {
  WriteFile(server_.Path("r"), RandomBytes(5000, 23));
  EXPECT_EQ(RunKorvo(LogOn("GETFILE(r, " + local_.Join("a") + ") HIDESTATUS"))
                .exit_code,
            1);
  EXPECT_EQ(RunKorvo(LogOn("IGNOREIFERROR GETFILE(r, " + local_.Join("b") +
                           ") HIDESTATUS"))
                .exit_code,
            0);
  EXPECT_EQ(ReadFile(local_.Join("b")).size(), 1500u);
}

}  // namespace
}  // namespace korvo::testing
