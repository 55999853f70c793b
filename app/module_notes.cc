#include "app/module_notes.h"

#include <sstream>

#include "core/run_state.h"

namespace korvo {

std::vector<std::string> ModuleNotes(const std::string& what,
                                     const std::string& file,
                                     const std::string& error) {
  std::vector<std::string> notes;
  notes.push_back("Could not load the " + what + " module " + file + ":");
  std::istringstream lines(error);
  constexpr size_t kPieceWidth = kLineWidth - 2;
  for (std::string line; std::getline(lines, line);) {
    for (size_t at = 0; at < line.size(); at += kPieceWidth)
      notes.push_back("  " + line.substr(at, kPieceWidth));
  }
  return notes;
}

}  // namespace korvo
