#include "tests/support/ssh_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace korvo::testing {

namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";
// The password file entry of the test user in the server's private view:
// kSshPassword, hashed with SHA-512 crypt.
constexpr char kPasswordHash[] =
    "$6$korvotest$cUQRxUymbuzy4vZgMsNA2NVCzuS/"
    "ZBrAVKqoyUW4MF12hSS.LQl/WYaB/TpB.3CSK963Rf2clEmPDmoBB45zz0";

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string Config(const std::string& scratch, const std::string& root,
                   int port, bool password) {
  return "ListenAddress 127.0.0.1\n"
         "Port " +
         std::to_string(port) +
         "\n"
         "HostKey " +
         scratch +
         "/host_key\n"
         "PidFile none\n"
         "AuthorizedKeysFile " +
         scratch +
         "/authorized_keys\n"
         "StrictModes no\n"
         "PermitRootLogin yes\n"
         "PubkeyAuthentication yes\n"
         "PasswordAuthentication " +
         (password ? "yes" : "no") +
         "\n"
         "KbdInteractiveAuthentication no\n"
         "UsePAM no\n"
         "UseDNS no\n"
         "MaxStartups 100\n"
         "Subsystem sftp internal-sftp\n"
         "ForceCommand internal-sftp -d " +
         root +
         "\n"
         "LogLevel ERROR\n";
}

// In the server's own mount namespace, its view of the password file holds
// the test user with kSshPassword; the system's file is not touched.
bool UsePrivatePasswordFile(const std::string& shadow) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(shadow.c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr) == 0;
}

// Whether this test may give a child its own password file.
bool CanUsePrivatePasswordFile(const std::string& shadow) {
  pid_t pid = fork();
  if (pid == 0) _exit(UsePrivatePasswordFile(shadow) ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t StartSshd(const std::string& config, const std::string& log,
                const std::string& shadow) {
  pid_t pid = fork();
  if (pid > 0) setpgid(pid, pid);  // whichever of the two runs first
  if (pid != 0) return pid;
  setpgid(0, 0);  // the server and its sessions: one group to kill
  // A test process that dies without its destructors takes the server along.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!shadow.empty() && !UsePrivatePasswordFile(shadow)) _exit(126);
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(log_fd, 1);
  dup2(log_fd, 2);
  execl(kSshd, kSshd, "-D", "-e", "-f", config.c_str(),
        static_cast<char*>(nullptr));
  _exit(127);
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> Children(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    // "pid (command) state ppid ...": the command may hold blanks.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent) {
      children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return children;
}

}  // namespace

std::string SshUser() {
  passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : "root";
}

bool MakeSshKey(const std::string& path) {
  std::string command =
      "ssh-keygen -q -t ed25519 -N '' -f '" + path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TestSshServer::TestSshServer(const SshServerOptions& options) {
  if (!Prepare(options)) {
    ADD_FAILURE() << "the test SSH server could not be prepared";
    return;
  }
  int port = FreePort();
  std::string config = scratch_.Join("sshd_config");
  WriteFile(config,
            Config(scratch_.path(), root_.path(), port, password_logon_));
  pid_ = StartSshd(config, scratch_.Join("sshd.log"),
                   password_logon_ ? scratch_.Join("shadow") : "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Listening(port) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (Listening(port)) {
    port_ = port;
  } else {
    ADD_FAILURE() << "the test SSH server did not start: " << Log();
  }
}

bool TestSshServer::Prepare(const SshServerOptions& options) {
  mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
  if (!MakeSshKey(scratch_.Join("host_key")) ||
      !MakeSshKey(scratch_.Join("client_key"))) {
    return false;
  }
  WriteFile(scratch_.Join("authorized_keys"),
            ReadFile(scratch_.Join("client_key.pub")));
  if (options.password_logon) {
    WriteFile(scratch_.Join("shadow"),
              SshUser() + ":" + kPasswordHash + ":19000:0:99999:7:::\n");
    password_logon_ = CanUsePrivatePasswordFile(scratch_.Join("shadow"));
  }
  return true;
}

TestSshServer::~TestSshServer() {
  Kill();
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

// sshd starts each connection in a session of its own, so its process
// group does not hold the connections: they are found as its descendants.
void TestSshServer::Kill() {
  if (pid_ <= 0) return;
  std::vector<pid_t> family = {pid_};
  for (size_t i = 0; i < family.size(); ++i) {
    for (pid_t child : Children(family[i])) family.push_back(child);
  }
  for (pid_t member : family) kill(member, SIGKILL);
}

std::string TestSshServer::KnownHostsLine() const {
  std::string key = ReadFile(scratch_.Join("host_key.pub"));
  // "ssh-ed25519 AAAA... comment": the type and the key, without comment.
  size_t end = key.find(' ', key.find(' ') + 1);
  return "[127.0.0.1]:" + std::to_string(port_) + " " + key.substr(0, end);
}

}  // namespace korvo::testing
