#include "tests/support/ftp_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace korvo::testing {

namespace {

constexpr char kPython[] =
    "/usr/bin/python3";  // sees Debian's python3-pyftpdlib

std::vector<std::string> ServerArguments(const std::string& root,
                                         const std::string& log,
                                         const FtpServerOptions& options) {
  std::vector<std::string> args = {kPython, KORVO_FTP_SERVER_SCRIPT, root,
                                   "--command-log", log};
  if (options.abort_retr_after >= 0) {
    args.push_back("--abort-retr-after");
    args.push_back(std::to_string(options.abort_retr_after));
  }
  if (options.refuse_stor) args.push_back("--refuse-stor");
  if (options.fail_stor_at_end) args.push_back("--fail-stor-at-end");
  if (options.fail_stor_after >= 0) {
    args.push_back("--fail-stor-after");
    args.push_back(std::to_string(options.fail_stor_after));
  }
  if (options.silent) args.push_back("--silent");
  if (options.stall_retr) args.push_back("--stall-retr");
  if (options.refuse_extended) args.push_back("--refuse-extended");
  if (!options.pasv_address.empty()) {
    args.push_back("--pasv-address");
    args.push_back(options.pasv_address);
  }
  return args;
}

pid_t StartProcess(std::vector<std::string> args, int stdout_fd) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(stdout_fd, 1);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Reads the first line the server prints: its port. 0 when none comes.
int ReadPort(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (text.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, n);
  }
  return text.find('\n') == std::string::npos ? 0 : std::atoi(text.c_str());
}

// Starts a server script with `args` and reads its port. On failure
// `*port` stays 0 and the test fails.
void StartServer(std::vector<std::string> args, pid_t* pid, int* port) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the test FTP server";
    return;
  }
  *pid = StartProcess(std::move(args), out[1]);
  close(out[1]);
  *port = ReadPort(out[0]);
  close(out[0]);
  if (*port == 0) ADD_FAILURE() << "the test FTP server did not start";
}

void StopServer(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::istringstream log(ReadFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TestFtpServer::TestFtpServer(const FtpServerOptions& options) {
  StartServer(
      ServerArguments(root_.path(), scratch_.Join("commands.log"), options),
      &pid_, &port_);
}

TestFtpServer::~TestFtpServer() { StopServer(pid_); }

std::vector<std::string> TestFtpServer::ReceivedCommands() const {
  return ReadLines(scratch_.Join("commands.log"));
}

HostileFtpServer::HostileFtpServer(const HostileServerOptions& options) {
  StartServer(
      {kPython, KORVO_HOSTILE_FTP_SERVER_SCRIPT, root_.path(), "--mode",
       options.mode, "--size-offset", std::to_string(options.size_offset),
       "--flood-mb", std::to_string(options.flood_mb), "--command-log",
       scratch_.Join("commands.log")},
      &pid_, &port_);
}

HostileFtpServer::~HostileFtpServer() { StopServer(pid_); }

std::vector<std::string> HostileFtpServer::ReceivedCommands() const {
  return ReadLines(scratch_.Join("commands.log"));
}

}  // namespace korvo::testing
