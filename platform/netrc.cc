#include "platform/netrc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace korvo {

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// Reads one token from `text` at `*pos`: a quoted string or a run of
// non-blank characters. Returns false at the end of the text.
bool NextToken(std::string_view text, size_t* pos, std::string* token) {
  while (*pos < text.size() && IsSpace(text[*pos])) ++*pos;
  if (*pos >= text.size()) return false;
  token->clear();
  if (text[*pos] != '"') {
    while (*pos < text.size() && !IsSpace(text[*pos])) *token += text[(*pos)++];
    return true;
  }
  for (++*pos; *pos < text.size() && text[*pos] != '"'; ++*pos) {
    if (text[*pos] == '\\' && *pos + 1 < text.size()) ++*pos;
    *token += text[*pos];
  }
  ++*pos;  // the closing quote
  return true;
}

// Moves `*pos` past the next empty line: the end of a macro definition.
void SkipMacro(std::string_view text, size_t* pos) {
  size_t end = text.find("\n\n", *pos);
  *pos = end == std::string_view::npos ? text.size() : end + 2;
}

struct Entry {
  bool is_default = false;
  std::string machine;
  std::optional<std::string> login;
  std::optional<std::string> password;
};

std::vector<Entry> ParseEntries(std::string_view text) {
  std::vector<Entry> entries;
  size_t pos = 0;
  std::string token;
  std::string value;
  while (NextToken(text, &pos, &token)) {
    if (token == "macdef") {
      SkipMacro(text, &pos);
    } else if (token == "default") {
      entries.push_back({true, "", std::nullopt, std::nullopt});
    } else if (token == "machine" && NextToken(text, &pos, &value)) {
      entries.push_back({false, value, std::nullopt, std::nullopt});
    } else if ((token == "login" || token == "password" ||
                token == "account") &&
               NextToken(text, &pos, &value) && !entries.empty()) {
      if (token == "login") entries.back().login = value;
      if (token == "password") entries.back().password = value;
    }
  }
  return entries;
}

bool SameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool HoldsPassword(std::string_view text) {
  for (const Entry& entry : ParseEntries(text))
    if (entry.password) return true;
  return false;
}

// Reads the whole file at `fd`. Returns 0 or the errno of a failed read.
int ReadAll(int fd, std::string* contents) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    contents->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string NetrcPath() {
  const char* named = getenv("NETRC");
  if (named != nullptr && named[0] != '\0') return named;
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return std::string(home) + "/.netrc";
}

std::optional<std::string> FindNetrcPassword(std::string_view contents,
                                             std::string_view host,
                                             std::string_view login) {
  std::vector<Entry> entries = ParseEntries(contents);
  for (const Entry& e : entries) {
    if (!e.is_default && SameHost(e.machine, host) && e.login == login &&
        e.password)
      return e.password;
  }
  for (const Entry& e : entries) {
    if (e.is_default && (!e.login || e.login == login) && e.password)
      return e.password;
  }
  return std::nullopt;
}

NetrcAnswer LookUpNetrc(const std::string& path, std::string_view host,
                        std::string_view login) {
  NetrcAnswer answer;
  if (path.empty()) return answer;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return answer;
    answer.result = NetrcAnswer::Result::kUnreadable;
    answer.error_code = errno;
    return answer;
  }
  struct stat status {};
  std::string contents;
  int code = fstat(fd, &status) == 0 ? ReadAll(fd, &contents) : errno;
  close(fd);
  if (code != 0) {
    answer.result = NetrcAnswer::Result::kUnreadable;
    answer.error_code = code;
  } else if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0 &&
             HoldsPassword(contents)) {
    answer.result = NetrcAnswer::Result::kUnsafe;
  } else if (std::optional<std::string> found =
                 FindNetrcPassword(contents, host, login)) {
    answer.result = NetrcAnswer::Result::kFound;
    answer.password = *found;
  }
  return answer;
}

}  // namespace korvo
