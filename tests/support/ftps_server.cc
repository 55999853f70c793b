#include "tests/support/ftps_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace korvo::testing {

namespace {

constexpr char kVsftpd[] = "/usr/sbin/vsftpd";

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A loopback port that was free a moment ago.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Listens(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  bool ok =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string CertificateName(FtpsCertificate certificate) {
  switch (certificate) {
    case FtpsCertificate::kValid:
      return "server";
    case FtpsCertificate::kOtherName:
      return "other";
    case FtpsCertificate::kExpired:
      return "expired";
  }
  return "server";
}

// Without root the server runs as the test's user; with root it runs as
// nobody, so that an anonymous session cannot reach beyond what nobody may.
// vsftpd's run_as_launching_user mode serves the folder without a chroot.
std::string Configuration(int port, const std::string& root,
                          const std::string& certificates,
                          const std::string& scratch,
                          const FtpsServerOptions& options) {
  std::string name = CertificateName(options.certificate);
  std::string text =
      "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
      "listen_port=" +
      std::to_string(port) +
      "\n"
      "background=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\n"
      "anonymous_enable=YES\nno_anon_password=NO\nlocal_enable=NO\n"
      "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
      "anon_other_write_enable=YES\nanon_umask=022\n"
      "anon_root=" +
      root + "\nsecure_chroot_dir=" + scratch +
      "\n"
      "pasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
      "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
      "syslog_enable=NO\nvsftpd_log_file=" +
      scratch +
      "/vsftpd.log\n"
      "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
      "force_anon_data_ssl=YES\nforce_local_logins_ssl=YES\n"
      "force_local_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers="
      "HIGH\ndebug_ssl=YES\n"
      "rsa_cert_file=" +
      certificates + "/" + name +
      ".pem\n"
      "rsa_private_key_file=" +
      certificates + "/" + name + ".key\n";
  if (options.implicit) text += "implicit_ssl=YES\n";
  if (options.max_rate > 0)
    text += "anon_max_rate=" + std::to_string(options.max_rate) + "\n";
  return text;
}

// Caps the TLS version through OpenSSL's own configuration file.
std::string Tls12OnlyConfiguration() {
  return "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n"
         "[ssl_sect]\nsystem_default = system_default_sect\n"
         "[system_default_sect]\nMaxProtocol = TLSv1.2\n";
}

void HandOver(const std::string& path, uid_t uid, gid_t gid) {
  if (chown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << "chown " << path;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    (void)chown(entry.path().c_str(), uid, gid);
}

pid_t StartVsftpd(const std::string& config, const std::string& openssl_conf,
                  const passwd* user) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  if (!openssl_conf.empty())
    environment.push_back("OPENSSL_CONF=" + openssl_conf);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  uid_t uid = user != nullptr ? user->pw_uid : 0;
  gid_t gid = user != nullptr ? user->pw_gid : 0;
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  if (user != nullptr &&
      (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
    _exit(126);
  }
  execle(kVsftpd, kVsftpd, config.c_str(), static_cast<char*>(nullptr),
         envp.data());
  _exit(127);
}

}  // namespace

bool MakeTestCertificates(const std::string& directory) {
  std::string command = std::string("/bin/sh ") + KORVO_MAKE_CERTIFICATES +
                        " '" + directory + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TestFtpsServer::TestFtpsServer(const FtpsServerOptions& options) {
  if (!MakeTestCertificates(certificates_.path())) {
    ADD_FAILURE() << "openssl could not make the test certificates";
    return;
  }
  std::string openssl_conf;
  if (options.tls12_only) {
    openssl_conf = scratch_.Join("openssl.cnf");
    WriteFile(openssl_conf, Tls12OnlyConfiguration());
  }
  int port = FreePort();
  std::string config = scratch_.Join("vsftpd.conf");
  WriteFile(config, Configuration(port, root_.path(), certificates_.path(),
                                  scratch_.path(), options));
  // vsftpd reads a configuration only from the user it runs as.
  const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (nobody != nullptr) {
    for (const std::string& path :
         {root_.path(), certificates_.path(), scratch_.path()}) {
      HandOver(path, nobody->pw_uid, nobody->pw_gid);
    }
  }
  pid_ = StartVsftpd(config, openssl_conf, nobody);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Listens(port) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (Listens(port)) {
    port_ = port;
  } else {
    ADD_FAILURE() << "vsftpd did not start";
  }
}

TestFtpsServer::~TestFtpsServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

namespace {

// The processes `pid` started, and theirs.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" +
                         std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) {
    found.push_back(child);
    std::vector<pid_t> below = Descendants(child);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

}  // namespace

void TestFtpsServer::KillSessions() {
  if (pid_ <= 0) return;
  for (pid_t session : Descendants(pid_)) kill(session, SIGKILL);
}

std::string TestFtpsServer::Pin() const {
  std::string pin = ReadFile(certificates_.Join("server.pin"));
  return pin.substr(0, pin.find('\n'));
}

std::string TestFtpsServer::OtherPin() const {
  std::string pin = ReadFile(certificates_.Join("other.pin"));
  return pin.substr(0, pin.find('\n'));
}

std::string TestFtpsServer::Log() const {
  return ReadFile(scratch_.Join("vsftpd.log"));
}

}  // namespace korvo::testing
