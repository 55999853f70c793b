// The command-text parser: finds the commands of a command text and the
// arguments of each. It keeps no state between calls and never changes the
// text; every call scans from the first character.
//
// Syntax in brief: commands stand one after another, separated by blanks; a
// command word runs up to the next blank, comma, left parenthesis or double
// quote; an argument list in parentheses may follow, ending at the matching
// right parenthesis; arguments are separated by commas outside inner
// parentheses. Double quotes hide parentheses, but not commas.
#ifndef KORVO_SCRIPT_PARSER_H_
#define KORVO_SCRIPT_PARSER_H_

#include <string>
#include <string_view>

namespace korvo {

// Tracks parenthesis depth and double quotes, one character at a time.
// The depth may fall below zero (a stray right parenthesis).
class NestingTracker {
 public:
  void Reset();

  // Feeds `c`; returns true when it lies within parentheses.
  bool Inside(char c);

  // Feeds `c`; returns true when it closes the outermost parenthesis.
  bool Closing(char c);

 private:
  struct Answer {
    bool inside;
    bool closing;
  };
  Answer Feed(char c);

  int depth_ = 0;
  bool in_quote_ = false;
};

// Returns the number of commands in `text`.
int CountCommands(std::string_view text);

// Returns the word of command `n` (counted from 1) as written, or "" when
// there is no such command.
std::string GetCommand(std::string_view text, int n);

// Returns argument `k` (counted from 1) of command `n` after TrimArgument, or
// "" when there is no such command, it has no argument list, or its list
// holds fewer than `k` arguments.
std::string GetArgument(std::string_view text, int n, int k);

// Removes the blanks at both ends of `raw`, then one pair of enclosing double
// quotes when the rest has at least two characters. A lone double quote is
// kept as it is.
std::string TrimArgument(std::string_view raw);

}  // namespace korvo

#endif  // KORVO_SCRIPT_PARSER_H_
