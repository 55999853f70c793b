#include "tests/support/ftp_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
  if (options.rate_limit > 0) {
    args.push_back("--rate-limit");
    args.push_back(std::to_string(options.rate_limit));
  }
  return args;
}

// Reads the port a server script prints on a line of its own once it
// listens; 0 when none comes.
int ReadPort(ChildProcess& server) {
  auto has_line = [](const std::string& output) {
    return output.find('\n') != std::string::npos;
  };
  if (!server.ReadUntil(has_line, std::chrono::seconds(15))) return 0;
  return std::atoi(server.output().c_str());
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::istringstream log(ReadFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TestFtpServer::TestFtpServer(const FtpServerOptions& options)
    : server_(
          ServerArguments(root_.path(), scratch_.Join("commands.log"), options),
          ChildOptions{.capture_stderr = false}) {
  port_ = ReadPort(server_);
  if (port_ == 0) ADD_FAILURE() << "the test FTP server did not start";
}

std::vector<std::string> TestFtpServer::ReceivedCommands() const {
  return ReadLines(scratch_.Join("commands.log"));
}

HostileFtpServer::HostileFtpServer(const HostileServerOptions& options)
    : server_(
          {kPython, KORVO_HOSTILE_FTP_SERVER_SCRIPT, root_.path(), "--mode",
           options.mode, "--size-offset", std::to_string(options.size_offset),
           "--flood-mb", std::to_string(options.flood_mb), "--command-log",
           scratch_.Join("commands.log")},
          ChildOptions{.capture_stderr = false}) {
  port_ = ReadPort(server_);
  if (port_ == 0) ADD_FAILURE() << "the scripted FTP server did not start";
}

std::vector<std::string> HostileFtpServer::ReceivedCommands() const {
  return ReadLines(scratch_.Join("commands.log"));
}

}  // namespace korvo::testing
