// Command text from a file: `korvo @FILE` (or `@-` for standard input), so
// that passwords need not stand in the process's arguments, which every
// user can list.
#ifndef KORVO_APP_COMMAND_FILE_H_
#define KORVO_APP_COMMAND_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo {

// The most bytes a command file may hold.
inline constexpr size_t kCommandFileLimit = 1 << 20;

// Returns the file name when the arguments ask for a command file: exactly
// one argument, starting with '@' ("-" stands for standard input). Returns
// "" otherwise.
std::string CommandFileName(int argc, char** argv);

// Turns the contents of a command file into command text: its lines joined
// with single blanks, a line whose first non-blank character is '#' left
// out, as are empty lines; a carriage return ending a line is dropped, and
// so are the blanks at the end of the text.
std::string JoinCommandLines(std::string_view contents);

// Reads command file `name` ("-": standard input) into `*text` (joined as
// above). Returns "" on success; otherwise the error text, one of
// "ERROR(Could not read command file: "<name>": <errno>!)" and
// "ERROR(Command file too large: "<name>": more than 1048576 bytes!)".
std::string ReadCommandFile(const std::string& name, std::string* text);

}  // namespace korvo

#endif  // KORVO_APP_COMMAND_FILE_H_
