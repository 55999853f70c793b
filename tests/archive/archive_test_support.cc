#include "tests/archive/archive_test_support.h"

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dispatcher.h"
#include "archive/init_archive_libraries.h"
#include "core/text.h"
#include "script/parser.h"

namespace korvo::testing {

namespace fs = std::filesystem;

ToolRun RunTool(const std::string& command) {
  ToolRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.output.append(buffer, n);
  int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The listing is "<name>\t<hex of contents>" per line, so any bytes survive.
std::map<std::string, std::string> ReadWithPython(const std::string& archive,
                                                  const std::string& password) {
  ToolRun run = RunFixture("read_zip.py",
                           ShellQuote(archive) + " " + ShellQuote(password));
  std::map<std::string, std::string> entries;
  if (run.exit_code != 0) return entries;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string contents;
    for (size_t i = tab + 1; i + 1 < line.size(); i += 2) {
      contents += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    entries[line.substr(0, tab)] = contents;
  }
  return entries;
}

ToolRun RunFixture(const std::string& script, const std::string& arguments) {
  return RunTool(std::string(kPython) + " " +
                 ShellQuote(std::string(ARCHIVE_FIXTURES_DIR) + "/" + script) +
                 " " + arguments);
}

std::string DescribeEntries(const std::map<std::string, std::string>& entries) {
  std::string text;
  for (const auto& [name, contents] : entries) {
    text += name + " (" + std::to_string(contents.size()) + " bytes)\n";
  }
  return text;
}

template <typename Call>
int32_t RecordingZipLibrary::Record(const std::string& name,
                                    const std::string& arguments, Call call) {
  calls.push_back(name + "(" + arguments + ")");
  if (name == refused_call_ && --occurrence_ == 0) return refusal_;
  return call();
}

int32_t RecordingZipLibrary::LSZIP_INIT(int32_t handle) {
  return Record("LSZIP_INIT", std::to_string(handle),
                [&] { return real_->LSZIP_INIT(handle); });
}
int32_t RecordingZipLibrary::LSZIP_INCLUDE(const std::string& list) {
  return Record("LSZIP_INCLUDE", list,
                [&] { return real_->LSZIP_INCLUDE(list); });
}
int32_t RecordingZipLibrary::LSZIP_PASSWORD(const std::string& password) {
  return Record("LSZIP_PASSWORD", std::to_string(password.size()),
                [&] { return real_->LSZIP_PASSWORD(password); });
}
int32_t RecordingZipLibrary::LSZIP_EXECUTE(const std::string& archive,
                                           int32_t action, int32_t level,
                                           int32_t flags) {
  std::string arguments = archive + "," + std::to_string(action) + "," +
                          std::to_string(level) + "," + std::to_string(flags);
  return Record("LSZIP_EXECUTE", arguments, [&] {
    return real_->LSZIP_EXECUTE(archive, action, level, flags);
  });
}
int32_t RecordingZipLibrary::LSUZ_INIT(int32_t handle) {
  return Record("LSUZ_INIT", std::to_string(handle),
                [&] { return real_->LSUZ_INIT(handle); });
}
int32_t RecordingZipLibrary::LSUZ_ZIPNAME(const std::string& archive) {
  return Record("LSUZ_ZIPNAME", archive,
                [&] { return real_->LSUZ_ZIPNAME(archive); });
}
int32_t RecordingZipLibrary::LSUZ_EXTRACTTO(const std::string& directory) {
  return Record("LSUZ_EXTRACTTO", directory,
                [&] { return real_->LSUZ_EXTRACTTO(directory); });
}
int32_t RecordingZipLibrary::LSUZ_INCLUDE(const std::string& list) {
  return Record("LSUZ_INCLUDE", list,
                [&] { return real_->LSUZ_INCLUDE(list); });
}
int32_t RecordingZipLibrary::LSUZ_PASSWORD(const std::string& password) {
  return Record("LSUZ_PASSWORD", std::to_string(password.size()),
                [&] { return real_->LSUZ_PASSWORD(password); });
}
int32_t RecordingZipLibrary::LSUZ_EXECUTE(int32_t action, int32_t flags) {
  return Record("LSUZ_EXECUTE",
                std::to_string(action) + "," + std::to_string(flags),
                [&] { return real_->LSUZ_EXECUTE(action, flags); });
}

ArchiveRun::ArchiveRun(bool init) {
  run.services.loop = &loop;
  run.services.window = &window;
  run.services.zip = &zip;
  run.WindowHandle = 1;
  if (init) InitArchiveLibraries(run);
}

std::string ArchiveRun::Run(const std::string& command_text) {
  run.CommandLine = command_text;
  run.CommandCount = CountCommands(command_text);
  run.CommandIndex = 0;
  int closes = loop.close_requests;
  while (loop.close_requests == closes) DispatchNextCommand(run);
  return run.ErrorText;
}

std::vector<std::string> ArchiveRun::Log() const {
  std::vector<std::string> lines;
  for (const std::string& line : run.StatusLog)
    lines.emplace_back(TrimTrailingBlanks(line));
  return lines;
}

}  // namespace korvo::testing
