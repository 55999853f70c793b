// The log lines that say a module could not be loaded.
#ifndef KORVO_APP_MODULE_NOTES_H_
#define KORVO_APP_MODULE_NOTES_H_

#include <string>
#include <vector>

namespace korvo {

// Returns "Could not load the <what> module <file>:" followed by the lines
// of `error` (LoadModuleEntry's), each cut in pieces that fit a log line.
std::vector<std::string> ModuleNotes(const std::string& what,
                                     const std::string& file,
                                     const std::string& error);

}  // namespace korvo

#endif  // KORVO_APP_MODULE_NOTES_H_
