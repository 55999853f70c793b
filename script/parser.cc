#include "script/parser.h"

#include <cstddef>

namespace korvo {

void NestingTracker::Reset() {
  depth_ = 0;
  in_quote_ = false;
}

bool NestingTracker::Inside(char c) { return Feed(c).inside; }

bool NestingTracker::Closing(char c) { return Feed(c).closing; }

NestingTracker::Answer NestingTracker::Feed(char c) {
  bool quoted = in_quote_;
  if (c == '"') {
    in_quote_ = !in_quote_;
    quoted = true;
  }
  if (quoted) return {depth_ != 0, false};
  if (c == '(') {
    ++depth_;
    return {true, false};
  }
  if (c == ')') {
    --depth_;
    return {true, depth_ == 0};
  }
  return {depth_ != 0, false};
}

namespace {

bool IsWordTerminator(char c) {
  return c == ' ' || c == ',' || c == '(' || c == '"';
}

// One scan over a command text. Positions count from 1, as the cursor does;
// 0 means "none" (or "before the first character" for the cursor).
class CommandScan {
 public:
  explicit CommandScan(std::string_view text) : text_(text) {}

  // Moves to the next command. Returns false when there is none, including
  // when an argument list never closes: that ends the command list.
  bool FindNextCommand();

  // Moves to command `n`; false when the text holds fewer commands.
  bool FindCommand(int n);

  std::string Word() const {
    return std::string(
        text_.substr(word_first_ - 1, word_last_ - word_first_ + 1));
  }

  // The raw text of argument `k`, before trimming.
  std::string_view RawArgument(int k);

 private:
  char At(size_t pos) const { return text_[pos - 1]; }
  bool PastEnd(size_t pos) const { return pos > text_.size(); }
  bool ScanArgumentList();

  std::string_view text_;
  NestingTracker tracker_;
  size_t cursor_ = 0;
  int count_ = 0;
  size_t word_first_ = 0;
  size_t word_last_ = 0;
  size_t left_paren_ = 0;
  size_t right_paren_ = 0;
};

bool CommandScan::FindNextCommand() {
  word_first_ = word_last_ = left_paren_ = right_paren_ = 0;
  tracker_.Reset();
  // Skip blanks and whatever lies within parentheses up to the word.
  do {
    ++cursor_;
    if (PastEnd(cursor_)) return false;
  } while (tracker_.Inside(At(cursor_)) || At(cursor_) == ' ');
  word_first_ = cursor_;

  // The first character of a word is never a terminator.
  do {
    ++cursor_;
  } while (!PastEnd(cursor_) && !IsWordTerminator(At(cursor_)));
  word_last_ = cursor_ - 1;
  cursor_ = word_last_;

  size_t next = word_last_ + 1;
  while (!PastEnd(next) && At(next) == ' ') ++next;
  if (!PastEnd(next) && At(next) == '(') {
    cursor_ = next;
    if (!ScanArgumentList()) return false;
  }
  ++count_;
  return true;
}

// Feeds the tracker from the left parenthesis at the cursor to its match.
// The tracker is not reset: a double quote that began the word is still open.
bool CommandScan::ScanArgumentList() {
  left_paren_ = cursor_;
  while (!tracker_.Closing(At(cursor_))) {
    ++cursor_;
    if (PastEnd(cursor_)) {
      left_paren_ = 0;
      cursor_ = word_last_;
      return false;
    }
  }
  right_paren_ = cursor_;
  return true;
}

bool CommandScan::FindCommand(int n) {
  if (n < 1) return false;
  while (FindNextCommand()) {
    if (count_ == n) return true;
  }
  return false;
}

std::string_view CommandScan::RawArgument(int k) {
  if (left_paren_ == 0) return {};
  tracker_.Reset();
  int i = 1;
  size_t begin = left_paren_ + 1;
  size_t end = right_paren_;  // one past the argument's last character
  for (size_t pos = left_paren_ + 1; pos < right_paren_; ++pos) {
    char c = At(pos);
    if (tracker_.Inside(c) || c != ',') continue;
    if (i == k) {
      end = pos;
      break;
    }
    ++i;
    begin = pos + 1;
  }
  if (i != k) return {};
  return text_.substr(begin - 1, end - begin);
}

}  // namespace

int CountCommands(std::string_view text) {
  CommandScan scan(text);
  int count = 0;
  while (scan.FindNextCommand()) ++count;
  return count;
}

std::string GetCommand(std::string_view text, int n) {
  CommandScan scan(text);
  return scan.FindCommand(n) ? scan.Word() : std::string();
}

std::string GetArgument(std::string_view text, int n, int k) {
  CommandScan scan(text);
  if (!scan.FindCommand(n)) return {};
  return TrimArgument(scan.RawArgument(k));
}

std::string TrimArgument(std::string_view raw) {
  size_t first = raw.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = raw.find_last_not_of(' ');
  std::string_view rest = raw.substr(first, last - first + 1);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
    rest = rest.substr(1, rest.size() - 2);
  }
  return std::string(rest);
}

}  // namespace korvo
