// A libFuzzer target for the command-text parser: every input is a command
// text. Besides not crashing (the sanitizers watch memory and undefined
// behaviour), the parser must keep what its header promises; a broken
// promise aborts the run and leaves the input behind as a crash file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "script/parser.h"

namespace korvo {
namespace {

void Require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "parser promise broken: %s\n", promise);
  std::abort();
}

bool IsWordTerminator(char c) {
  return c == ' ' || c == ',' || c == '(' || c == '"';
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// TrimArgument as its header states it, written independently.
std::string ExpectedTrim(std::string_view raw) {
  while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  return std::string(raw);
}

void CheckTrim(std::string_view raw) {
  std::string trimmed = TrimArgument(raw);
  Require(trimmed == ExpectedTrim(raw), "TrimArgument as documented");
  Require(Contains(raw, trimmed), "TrimArgument returns a part of its input");
}

// Command `n` exists: a word as written, and arguments that are parts of
// the text.
void CheckCommand(std::string_view text, int n) {
  std::string word = GetCommand(text, n);
  Require(!word.empty(), "a counted command has a word");
  Require(Contains(text, word), "a command word stands in the text");
  Require(word.front() != ' ' && word.front() != '(',
          "a word begins with neither a blank nor a parenthesis");
  for (std::size_t i = 1; i < word.size(); ++i) {
    Require(!IsWordTerminator(word[i]), "a word runs up to a terminator");
  }
  Require(GetCommand(text, n) == word, "the parser keeps no state");
  for (int k : {-1, 0}) {
    Require(GetArgument(text, n, k).empty(), "no argument below 1");
  }
  for (int k = 1; k <= 10; ++k) {
    std::string argument = GetArgument(text, n, k);
    Require(Contains(text, argument), "an argument stands in the text");
  }
}

// Numbers that name no command give nothing.
void CheckMissingCommand(std::string_view text, int n) {
  Require(GetCommand(text, n).empty(), "no word for a missing command");
  Require(GetArgument(text, n, 1).empty(), "no argument of a missing command");
}

void CheckText(std::string_view text) {
  const int count = CountCommands(text);
  Require(count >= 0, "the count is not negative");
  Require(static_cast<std::size_t>(count) <= text.size(),
          "every command takes at least one character");
  Require(CountCommands(text) == count, "the parser keeps no state");
  // Every command when there are few; else the first and last ones (each
  // call scans from the start).
  for (int n = 1; n <= count; ++n) {
    if (count <= 40 || n <= 3 || n > count - 3) CheckCommand(text, n);
  }
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  for (int n : {kMin, -1, 0}) CheckMissingCommand(text, n);
  CheckMissingCommand(text, count + 1);
  if (count < kMax - 1) CheckMissingCommand(text, count + 2);
  CheckMissingCommand(text, kMax);
  CheckTrim(text);
}

}  // namespace
}  // namespace korvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The program cuts its command text at 4096 characters.
  if (size > 4096) return 0;
  korvo::CheckText(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
