// Turns the process arguments into the command text of a run.
#ifndef KORVO_APP_COMMAND_TEXT_H_
#define KORVO_APP_COMMAND_TEXT_H_

#include <string>
#include <string_view>

namespace korvo {

// The program's name as a caller may pass it as the first parameter.
inline constexpr char kProgramFileName[] = "KORVO.EXE";

// Returns the command text for the argument text `arguments` (the process
// arguments joined with single blanks) whose first parameter is `first`.
// When `first` is "KORVO.EXE" (same case; trailing blanks do not count), the
// first 12 characters, as many as the quoted name and a blank, are skipped
// whatever they are and at most 4083 characters are kept; otherwise at most
// 4096. Trailing blanks are removed.
std::string TakeCommandText(std::string_view arguments, std::string_view first);

}  // namespace korvo

#endif  // KORVO_APP_COMMAND_TEXT_H_
