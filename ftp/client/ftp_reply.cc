#include "ftp/client/ftp_reply.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace korvo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The code a reply line begins with, or 0 when it begins with none.
int LineCode(std::string_view line) {
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) ||
      !IsDigit(line[2])) {
    return 0;
  }
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// True for the line that ends a reply of `code`: "ddd " or "ddd" alone.
bool IsLastLine(std::string_view line, int code) {
  return LineCode(line) == code && (line.size() == 3 || line[3] == ' ');
}

std::string_view AfterCode(std::string_view line) {
  return line.size() > 4 ? line.substr(4) : std::string_view();
}

std::optional<int64_t> ParseNumber(std::string_view text) {
  int64_t value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

// The bytes already taken are dropped once they are at least as many as
// those still to be read, so that dropping costs no more than reading.
void ReplyReader::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (start_ > 0 && start_ >= buffer_.size() - start_) {
    buffer_.erase(0, start_);
    searched_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

void ReplyReader::Clear() {
  buffer_.clear();
  start_ = searched_ = reply_bytes_ = 0;
  too_long_ = false;
  open_.reset();
}

// The search for a line end resumes where the last one stopped, so a line
// that arrives in many pieces is scanned once.
bool ReplyReader::NextLine(std::string_view* line) {
  size_t end = buffer_.find('\n', searched_);
  if (end == std::string::npos) {
    searched_ = buffer_.size();
    // One byte more for the carriage return of a line that is complete.
    if (buffer_.size() - start_ > kMaxReplyLineBytes + 1) too_long_ = true;
    return false;
  }
  size_t length = end - start_;
  if (length > 0 && buffer_[end - 1] == '\r') --length;
  if (length > kMaxReplyLineBytes) {
    too_long_ = true;
    return false;
  }
  *line = std::string_view(buffer_).substr(start_, length);
  start_ = searched_ = end + 1;
  return true;
}

bool ReplyReader::Next(FtpReply* reply) {
  std::string_view line;
  while (!too_long_ && NextLine(&line)) {
    reply_bytes_ += line.size();
    if (reply_bytes_ > kMaxReplyBytes) {
      too_long_ = true;
      return false;
    }
    if (TakeLine(line, reply)) {
      reply_bytes_ = 0;
      return true;
    }
  }
  return false;
}

// Adds one line to the reply being read. Returns true when it completes
// the reply, which is then in `*reply`.
bool ReplyReader::TakeLine(std::string_view line, FtpReply* reply) {
  if (open_) {
    bool coded = LineCode(line) == open_->code && line.size() > 3 &&
                 (line[3] == '-' || line[3] == ' ');
    open_->text.append("\n").append(coded ? AfterCode(line) : line);
    if (!IsLastLine(line, open_->code)) return false;
    *reply = std::move(*open_);
    open_.reset();
    return true;
  }
  int code = LineCode(line);
  if (code != 0 && line.size() > 3 && line[3] == '-') {
    open_ = FtpReply{code, std::string(AfterCode(line))};
    return false;
  }
  *reply = FtpReply{code, std::string(code == 0 ? line : AfterCode(line))};
  return true;
}

std::optional<int> ParseExtendedPassivePort(std::string_view text) {
  size_t open = text.find('(');
  if (open == std::string_view::npos || open + 4 >= text.size())
    return std::nullopt;
  char delimiter = text[open + 1];
  if (text[open + 2] != delimiter || text[open + 3] != delimiter)
    return std::nullopt;
  std::string_view rest = text.substr(open + 4);
  size_t end = rest.find(delimiter);
  if (end == std::string_view::npos) return std::nullopt;
  std::optional<int64_t> port = ParseNumber(rest.substr(0, end));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

std::optional<int> ParsePassivePort(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && !IsDigit(text[start])) ++start;
  std::vector<int64_t> numbers;
  while (numbers.size() < 6 && start < text.size()) {
    size_t end = start;
    while (end < text.size() && IsDigit(text[end])) ++end;
    std::optional<int64_t> number =
        ParseNumber(text.substr(start, end - start));
    if (!number || *number > 255) return std::nullopt;
    numbers.push_back(*number);
    if (numbers.size() < 6 && (end >= text.size() || text[end] != ','))
      return std::nullopt;
    start = end + 1;
  }
  if (numbers.size() != 6) return std::nullopt;
  int port = static_cast<int>(numbers[4] * 256 + numbers[5]);
  if (port < 1) return std::nullopt;
  return port;
}

std::optional<std::string> ParseQuotedDirectory(std::string_view text) {
  size_t start = text.find('"');
  if (start == std::string_view::npos) return std::nullopt;
  std::string directory;
  for (size_t i = start + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      directory += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      directory += '"';
      ++i;
    } else {
      return directory;
    }
  }
  return std::nullopt;  // no closing quote
}

std::optional<int64_t> ParseSize(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  size_t end = text.find_first_not_of("0123456789", start);
  std::optional<int64_t> size = ParseNumber(
      text.substr(start, end == std::string_view::npos ? end : end - start));
  if (!size || *size < 0) return std::nullopt;
  return size;
}

}  // namespace korvo
