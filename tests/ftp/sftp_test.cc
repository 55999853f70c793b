// The FTP commands over SFTP against OpenSSH's sshd on loopback, run in this
// process through the library the program uses (the scheme router over the
// FTP and SFTP clients), so that the log and the collected errors show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ftp/client/ftp_client.h"
#include "ftp/client/ftp_scheme_router.h"
#include "ftp/client/sftp_client.h"
#include "tests/support/forwarding_ftp.h"
#include "tests/support/ftp_server.h"
#include "tests/support/in_process_run.h"
#include "tests/support/korvo_process.h"
#include "tests/support/ssh_server.h"

namespace korvo::testing {
namespace {

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Runs a shell command; its standard output, or "" when it failed.
std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  return pclose(pipe) == 0 ? output : "";
}

// The SHA-256 fingerprint of a public key file as ssh-keygen shows it.
std::string Fingerprint(const std::string& public_key) {
  std::string line = Shell("ssh-keygen -l -E sha256 -f '" + public_key + "'");
  size_t start = line.find("SHA256:");
  return line.substr(start, line.find(' ', start) - start);
}

// Records the password each logon is given.
class PasswordRecorder : public ForwardingFtp {
 public:
  using ForwardingFtp::ForwardingFtp;
  int FtpLoginA(int handle, const std::string& user,
                const std::string& password,
                const std::string& account) override {
    passwords.push_back(password);
    return ForwardingFtp::FtpLoginA(handle, user, password, account);
  }
  std::vector<std::string> passwords;
};

class SftpTest : public ::testing::Test {
 protected:
  explicit SftpTest(SshServerOptions options = {}) : server_(options) {}

  // A home of the test's own: ~/.ssh/known_hosts trusts the server and
  // ~/.ssh/id_ed25519 is the key it accepts. Nothing of the environment
  // the tests run in takes part.
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    unsetenv("KORVO_SSH_KEY");
    unsetenv("KORVO_KNOWN_HOSTS");
    mkdir(home_.Join(".ssh").c_str(), 0700);
    WriteFile(KnownHosts(), server_.KnownHostsLine() + "\n");
    WriteFile(home_.Join(".ssh/id_ed25519"), ReadFile(server_.ClientKey()));
    chmod(home_.Join(".ssh/id_ed25519").c_str(), 0600);
  }

  std::string KnownHosts() const { return home_.Join(".ssh/known_hosts"); }
  void RemoveDefaultKey() { unlink(home_.Join(".ssh/id_ed25519").c_str()); }

  // "SET(sftp://127.0.0.1,<port>,<user>,<password>,,1,<timeout>) LOGON "
  // followed by `commands`.
  std::string LogOn(const std::string& commands,
                    const std::string& password = "",
                    const std::string& timeout = "10") const {
    return "SET(sftp://127.0.0.1," + std::to_string(server_.port()) + "," +
           SshUser() + "," + password + ",,1," + timeout + ") LOGON " +
           commands;
  }

  InProcessResult Run(const std::string& command_text) {
    return RunInProcess(command_text, &router_);
  }

  TestSshServer server_;
  TempDir home_;
  TempDir local_;
  FtpClient ftp_;
  SftpClient sftp_;
  FtpSchemeRouter router_{&ftp_, &sftp_};
};

TEST_F(SftpTest, SetLogsTheHostAsWrittenAndAKeyLogsOn) {
  InProcessResult run = Run(LogOn(""));
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(Has(run.log, "  Host Name: sftp://127.0.0.1"));
  EXPECT_TRUE(Has(run.log, "  Host Port: " + std::to_string(server_.port())));
  EXPECT_TRUE(Has(run.log, "LOGON succeded."));
}

TEST_F(SftpTest, KorvoSshKeyNamesTheKeyFile) {
  RemoveDefaultKey();
  setenv("KORVO_SSH_KEY", server_.ClientKey().c_str(), 1);
  EXPECT_EQ(Run(LogOn("")).error_text, "");
}

TEST_F(SftpTest, WithoutAnAcceptedKeyTheLogonIsRefused) {
  RemoveDefaultKey();
  ASSERT_TRUE(MakeSshKey(local_.Join("other_key")));
  setenv("KORVO_SSH_KEY", local_.Join("other_key").c_str(), 1);
  EXPECT_EQ(Run(LogOn("")).error_text,
            "ERROR(Could not Log On to Remote Host: 35!) ");
}

TEST_F(SftpTest, TheAgentsKeysLogOn) {
  RemoveDefaultKey();
  std::string socket = local_.Join("agent.sock");
  std::string agent = Shell("ssh-agent -a '" + socket + "' -s");
  ASSERT_NE(agent, "");
  setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
  EXPECT_NE(Shell("ssh-add '" + server_.ClientKey() + "' 2>&1"), "");
  InProcessResult run = Run(LogOn(""));
  (void)Shell("SSH_AGENT_PID=$(echo '" + agent +
              "' | sed -n 's/^SSH_AGENT_PID=\\([0-9]*\\).*/\\1/p') "
              "ssh-agent -k >/dev/null");
  EXPECT_EQ(run.error_text, "");
}

TEST_F(SftpTest, AnEmptyPasswordStaysEmptyOverSsh) {
  PasswordRecorder recorder(&router_);
  InProcessResult run;
  run.error_text = InProcessRun().Run(LogOn(""), &recorder);
  EXPECT_EQ(run.error_text, "");
  EXPECT_EQ(recorder.passwords, std::vector<std::string>{""});
}

class SftpPasswordTest : public SftpTest {
 protected:
  SftpPasswordTest() : SftpTest(SshServerOptions{.password_logon = true}) {}
};

TEST_F(SftpPasswordTest, ThePasswordOfSetLogsOnAndAWrongOneIsRefused) {
  if (!server_.password_logon())
    GTEST_SKIP() << "no mount namespace for the server's password file";
  RemoveDefaultKey();
  EXPECT_EQ(Run(LogOn("", kSshPassword)).error_text, "");
  EXPECT_EQ(Run(LogOn("", "wrong")).error_text,
            "ERROR(Could not Log On to Remote Host: 35!) ");
}

TEST_F(SftpPasswordTest, APasswordFromNetrcLogsOn) {
  if (!server_.password_logon())
    GTEST_SKIP() << "no mount namespace for the server's password file";
  RemoveDefaultKey();
  unsetenv("NETRC");
  WriteFile(home_.Join(".netrc"), "machine 127.0.0.1 login " + SshUser() +
                                      " password " + kSshPassword + "\n");
  chmod(home_.Join(".netrc").c_str(), 0600);
  EXPECT_EQ(Run(LogOn("")).error_text, "");
}

// Joins the log lines that follow `heading`: the known_hosts line, cut in
// pieces of the log's width.
std::string LineAfter(const std::vector<std::string>& log,
                      const std::string& heading) {
  auto it = std::find(log.begin(), log.end(), heading);
  std::string line;
  if (it == log.end()) return line;
  for (++it; it != log.end() && it->rfind("ERROR(", 0) != 0; ++it) line += *it;
  return line;
}

TEST_F(SftpTest, AnUnknownHostKeyFailsTheLogonAndTellsTheLineToAdd) {
  WriteFile(KnownHosts(), "");
  InProcessResult run = Run(LogOn(""));
  EXPECT_EQ(run.error_text, "ERROR(Could not Log On to Remote Host: 33!) ");
  std::string name = "[127.0.0.1]:" + std::to_string(server_.port());
  EXPECT_TRUE(Has(run.log, "The host key of " + name + " is not known:"));
  EXPECT_TRUE(
      Has(run.log, "  ssh-ed25519 " + Fingerprint(server_.HostPublicKey())));
  std::string heading =
      "If that is the host's key, add this line to " + KnownHosts() + ":";
  EXPECT_EQ(LineAfter(run.log, heading), server_.KnownHostsLine());
  EXPECT_EQ(ReadFile(KnownHosts()), "") << "korvo never adds a key itself";
}

TEST_F(SftpTest, AChangedHostKeyFailsTheLogonWithAWarning) {
  ASSERT_TRUE(MakeSshKey(local_.Join("impostor")));
  std::string impostor = ReadFile(local_.Join("impostor.pub"));
  std::string line = server_.KnownHostsLine();
  line = line.substr(0, line.find(" ssh-ed25519 ")) + " " +
         impostor.substr(0, impostor.find(' ', impostor.find(' ') + 1));
  WriteFile(KnownHosts(), line + "\n");
  InProcessResult run = Run(LogOn(""));
  EXPECT_EQ(run.error_text, "ERROR(Could not Log On to Remote Host: 34!) ");
  EXPECT_TRUE(Has(run.log, "WARNING: the host key of [127.0.0.1]:" +
                               std::to_string(server_.port()) +
                               " has changed!"));
  EXPECT_TRUE(
      Has(run.log, "  ssh-ed25519 " + Fingerprint(server_.HostPublicKey())));
}

TEST_F(SftpTest, ARevokedKeyIsRefusedThoughALineTrustsIt) {
  std::string line = server_.KnownHostsLine();
  WriteFile(KnownHosts(),
            line + "\n@revoked * " + line.substr(line.find(' ') + 1) + "\n");
  InProcessResult run = Run(LogOn(""));
  EXPECT_EQ(run.error_text, "ERROR(Could not Log On to Remote Host: 34!) ");
  EXPECT_TRUE(Has(
      run.log, "The host key of [127.0.0.1]:" + std::to_string(server_.port()) +
                   " is revoked in " + KnownHosts() + ":"));
}

// How known_hosts names the server, and whether that trusts it.
struct KnownHostsCase {
  const char* name;
  bool hashed;      // the line's host name is hashed (ssh-keygen -H)
  bool plain_host;  // the line names "127.0.0.1", the host on port 22
  bool own_file;    // the line is in the file KORVO_KNOWN_HOSTS names
  const char* error_text;
};

void PrintTo(const KnownHostsCase& c, std::ostream* out) { *out << c.name; }

class KnownHostsTest : public SftpTest,
                       public ::testing::WithParamInterface<KnownHostsCase> {};

TEST_P(KnownHostsTest, TheLineTrustsTheServerOnlyForItsPort) {
  const KnownHostsCase& c = GetParam();
  std::string line = server_.KnownHostsLine();
  if (c.plain_host) line = "127.0.0.1" + line.substr(line.find(' '));
  std::string path = c.own_file ? local_.Join("pinned") : KnownHosts();
  WriteFile(KnownHosts(), "");
  WriteFile(path, line + "\n");
  if (c.own_file) setenv("KORVO_KNOWN_HOSTS", path.c_str(), 1);
  if (c.hashed) {
    ASSERT_NE(Shell("ssh-keygen -H -f '" + path + "' 2>&1"), "");
    ASSERT_EQ(ReadFile(path).find("127.0.0.1"), std::string::npos);
  }
  // Lines that cannot be read do not hide the ones after them.
  WriteFile(path,
            "@cert-authority * ssh-ed25519 AAAA\nnonsense\n" + ReadFile(path));
  EXPECT_EQ(Run(LogOn("")).error_text, c.error_text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, KnownHostsTest,
    ::testing::Values(KnownHostsCase{"Plain", false, false, false, ""},
                      KnownHostsCase{"Hashed", true, false, false, ""},
                      KnownHostsCase{"PinnedInOwnFile", false, false, true, ""},
                      KnownHostsCase{"HashedInOwnFile", true, false, true, ""},
                      KnownHostsCase{
                          "HostWithoutPort", false, true, false,
                          "ERROR(Could not Log On to Remote Host: 33!) "}),
    [](const ::testing::TestParamInfo<KnownHostsCase>& param_info) {
      return std::string(param_info.param.name);
    });

class SftpRoundTripTest : public SftpTest,
                          public ::testing::WithParamInterface<size_t> {};

TEST_P(SftpRoundTripTest, FileGoesUpAndComesBackByteForByte) {
  const size_t size = GetParam();
  const std::string contents = RandomBytes(size, static_cast<unsigned>(size));
  WriteFile(local_.Join("source"), contents);
  WriteFile(local_.Join("copy"), "older and longer contents than some files");
  InProcessResult run =
      Run(LogOn("SHOWSTATUS PUTFILE(remote.bin, " + local_.Join("source") +
                ") GETFILE(remote.bin, " + local_.Join("copy") + ")"));
  EXPECT_EQ(run.error_text, "");
  EXPECT_TRUE(ReadFile(server_.Path("remote.bin")) == contents);
  EXPECT_TRUE(ReadFile(local_.Join("copy")) == contents);
  EXPECT_EQ(run.last_figures.total_to_transfer, static_cast<int64_t>(size));
  EXPECT_EQ(run.last_figures.total_transferred, static_cast<int64_t>(size));
  EXPECT_TRUE(Has(run.log, "Downloading \"remote.bin\""));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SftpRoundTripTest,
                         ::testing::Values(0, 1, 999, 1000, 1001, 2500,
                                           5 * 1024 * 1024 + 17));

TEST_F(SftpTest, TheRemoteCommandsLogTheirSuccess) {
  WriteFile(server_.Path("old.txt"), "text");
  InProcessResult run = Run(LogOn(
      "MAKEDIR(d) CHANGEDIR(d) GETDIRECTORY CHANGEDIR(..) RENAMEFILE(old.txt, "
      "d/new.txt) FILEEXISTS(d/new.txt) DELETEFILE(d/new.txt) DELETEDIR(d) "
      "CHANGEDIR(" +
      server_.root() + ") GETDIRECTORY"));
  EXPECT_EQ(run.error_text, "");
  const std::vector<std::string> expected = {
      "Made the \"d\" directory on the host computer.",
      "Moved to the \"d\" directory on the host computer.",
      "  Host: " + server_.Path("d"),
      "Moved to the \"..\" directory on the host computer.",
      "Old: old.txt",
      "New: d/new.txt",
      "Renamed the \"old.txt\" file to \"d/new.txt\" on the host computer.",
      "The \"d/new.txt\" file exists on the host computer.",
      "Deleted the \"d/new.txt\" file on the host computer.",
      "Deleted the \"d\" directory on the host computer.",
      "  Host: " + server_.root()};
  for (const std::string& line : expected)
    EXPECT_TRUE(Has(run.log, line.substr(0, 100))) << line;
  EXPECT_EQ(FileSize(server_.Path("d")), -1);
  EXPECT_EQ(FileSize(server_.Path("old.txt")), -1);
}

struct FailureCase {
  const char* name;
  const char* command;
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SftpFailureTest : public SftpTest,
                        public ::testing::WithParamInterface<FailureCase> {};

// The start directory holds the directory "dir" (not empty) and the file
// "file"; root may write everywhere, so the refusals come from names that
// do not fit.
TEST_P(SftpFailureTest, AFailedCommandReportsItsMessageWithTheSftpCode) {
  mkdir(server_.Path("dir").c_str(), 0755);
  WriteFile(server_.Path("dir/inner"), "x");
  WriteFile(server_.Path("file"), "x");
  InProcessResult run = Run(LogOn(GetParam().command));
  EXPECT_EQ(run.error_text, std::string(GetParam().message) + " ");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SftpFailureTest,
    ::testing::Values(
        FailureCase{"FileExists", "FILEEXISTS(absent)",
                    "ERROR(Remote file not found: absent (30)"},
        FailureCase{"FileExistsOnADirectory", "FILEEXISTS(dir)",
                    "ERROR(Remote file not found: dir (32)"},
        FailureCase{"MakeDir", "MAKEDIR(dir)",
                    "ERROR(Could not make the directory: \"dir\": 32!)"},
        FailureCase{"ChangeDir", "CHANGEDIR(absent)",
                    "ERROR(Could not change directory: \"absent\": 30!)"},
        FailureCase{"ChangeDirToAFile", "CHANGEDIR(file)",
                    "ERROR(Could not change directory: \"file\": 32!)"},
        FailureCase{"DeleteDir", "DELETEDIR(dir)",
                    "ERROR(Could not delete directory: \"dir\": 32!)"},
        FailureCase{"DeleteFile", "DELETEFILE(absent)",
                    "ERROR(Could not delete file: \"absent\": 30!)"},
        FailureCase{"RenameFile", "RENAMEFILE(absent, other)",
                    "ERROR(Could not rename the \"absent\" file to \"other\": "
                    "30!)"},
        FailureCase{"GetFile", "GETFILE(absent, /dev/null)",
                    "ERROR(Could not get remote host's file size: absent: "
                    "30!)"},
        FailureCase{"PutFile", "PUTFILE(no/such/dir/f, /etc/hostname)",
                    "ERROR(Could not open remote host's file for writing: "
                    "\"no/such/dir/f\": 30!)"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(SftpTest, TheCommandsFailBeforeTheFirstLogon) {
  InProcessResult run = Run("CHANGEDIR(x)");
  EXPECT_EQ(run.error_text, "ERROR(Could not change directory: \"x\": 2!) ");
}

// Kills the server once `path` has grown past `bytes`, from another thread.
class KillerThread {
 public:
  KillerThread(TestSshServer* server, std::string path, int64_t bytes)
      : thread_([=, this] {
          auto deadline =
              std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!stop_ && FileSize(path) <= bytes &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
          server->Kill();
        }) {}
  ~KillerThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr size_t kLargeFile = 64u << 20;

TEST_F(SftpTest, AServerKilledMidDownloadKeepsThePartAndReportsTheLoss) {
  const std::string contents = RandomBytes(kLargeFile, 7);
  WriteFile(server_.Path("big"), contents);
  InProcessResult run;
  {
    KillerThread killer(&server_, local_.Join("copy"), 1 << 20);
    run = Run(LogOn("GETFILE(big, " + local_.Join("copy") + ")"));
  }
  EXPECT_EQ(run.error_text, "ERROR(Remote host closed connection: 5!) ");
  std::string part = ReadFile(local_.Join("copy"));
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), contents.size());
  EXPECT_TRUE(contents.compare(0, part.size(), part) == 0);
}

TEST_F(SftpTest, AServerKilledMidUploadFailsTheUpload) {
  WriteFile(local_.Join("big"), RandomBytes(kLargeFile, 8));
  InProcessResult run;
  {
    KillerThread killer(&server_, server_.Path("r"), 1 << 20);
    run = Run(LogOn("PUTFILE(r, " + local_.Join("big") + ")"));
  }
  EXPECT_EQ(run.error_text,
            "ERROR(Could not complete the upload of \"r\": 5!) ");
}

TEST(SftpTimeOutTest, AServerThatSaysNothingFailsTheConnectWithinTheTimeOut) {
  FtpServerOptions options;
  options.silent = true;
  TestFtpServer silent(options);
  FtpClient ftp;
  SftpClient sftp;
  FtpSchemeRouter router(&ftp, &sftp);
  auto start = std::chrono::steady_clock::now();
  InProcessResult run =
      RunInProcess("SET(sftp://127.0.0.1," + std::to_string(silent.port()) +
                       ",user,,,2,2) LOGON",
                   &router);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.error_text, "ERROR(Could not Connect to Remote Host!) ");
  EXPECT_GE(took, std::chrono::seconds(4)) << "two attempts of 2 seconds";
  EXPECT_LT(took, std::chrono::seconds(12));
}

}  // namespace
}  // namespace korvo::testing
