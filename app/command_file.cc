#include "app/command_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"

namespace korvo {

namespace {

bool IsComment(std::string_view line) {
  size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

// Reads all of `fd` into `*contents`, at most kCommandFileLimit + 1 bytes.
// Returns 0 or the errno of the failed read.
int ReadAll(int fd, std::string* contents) {
  char buffer[65536];
  while (contents->size() <= kCommandFileLimit) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    contents->append(buffer, static_cast<size_t>(n));
  }
  return 0;
}

std::string ReadError(const std::string& name, int code) {
  return "ERROR(Could not read command file: \"" + name +
         "\": " + std::to_string(code) + "!)";
}

}  // namespace

std::string CommandFileName(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '@') return "";
  return argv[1] + 1;
}

std::string JoinCommandLines(std::string_view contents) {
  std::string text;
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size()
                                                         : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsComment(line)) continue;
    if (!text.empty()) text += ' ';
    text += line;
  }
  return std::string(TrimTrailingBlanks(text));
}

std::string ReadCommandFile(const std::string& name, std::string* text) {
  bool from_input = name == "-";
  int fd = from_input ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadError(name, errno);
  std::string contents;
  int code = ReadAll(fd, &contents);
  if (!from_input) close(fd);
  if (code != 0) return ReadError(name, code);
  if (contents.size() > kCommandFileLimit) {
    return "ERROR(Command file too large: \"" + name + "\": more than " +
           std::to_string(kCommandFileLimit) + " bytes!)";
  }
  *text = JoinCommandLines(contents);
  return "";
}

}  // namespace korvo
