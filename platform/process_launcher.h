// Starts follow-up programs.
#ifndef KORVO_PLATFORM_PROCESS_LAUNCHER_H_
#define KORVO_PLATFORM_PROCESS_LAUNCHER_H_

#include <string>
#include <vector>

namespace korvo {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // Starts `command_line` without waiting for it: the first word is the
  // program, found on PATH when it names no directory, the rest its
  // parameters (blanks separate, double quotes group). A program whose name
  // ends in ".bat" (any case) runs through /bin/sh. The program outlives
  // this process and is never left as a zombie. Failures are silent.
  virtual void StartDetached(const std::string& command_line) = 0;
};

// Splits a command line into words: blanks separate, double quotes group
// (and are removed), so "a b" c gives the two words `a b` and `c`.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// Starts programs as separate sessions through a double fork.
class PosixProcessLauncher : public ProcessLauncher {
 public:
  void StartDetached(const std::string& command_line) override;
};

}  // namespace korvo

#endif  // KORVO_PLATFORM_PROCESS_LAUNCHER_H_
