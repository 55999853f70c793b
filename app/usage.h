// What `korvo --help` and `korvo --version` print.
#ifndef KORVO_APP_USAGE_H_
#define KORVO_APP_USAGE_H_

#include <string>

namespace korvo {

// The program's version, as "korvo 1.0.0".
std::string VersionText();

// A short usage: how korvo is called, the command words with their
// arguments, the environment settings and where the manual is.
std::string UsageText();

// Returns the text to print when the first argument asks for help ("--help"
// or "-h") or the version ("--version"); "" when it asks for neither. No
// command word starts with '-', so no command text is taken for these.
std::string InformationAskedFor(int argc, char** argv);

}  // namespace korvo

#endif  // KORVO_APP_USAGE_H_
