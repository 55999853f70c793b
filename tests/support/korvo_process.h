// Runs the korvo program as a child process, for end-to-end tests. Includes
// the toolkit, which most such tests use too.
#ifndef KORVO_TESTS_SUPPORT_KORVO_PROCESS_H_
#define KORVO_TESTS_SUPPORT_KORVO_PROCESS_H_

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/toolkit.h"

namespace korvo::testing {

struct KorvoRun {
  int exit_code = -1;  // -1 when it did not exit by itself in time
  std::string output;  // standard output and standard error together
};

struct KorvoOptions {
  std::string program;            // "" is KorvoBinary()
  std::string working_directory;  // "" keeps the test's own
  // Added to (or replacing) the environment. KORVO_VIEW is "none" unless
  // set here.
  std::map<std::string, std::string> env;
  std::chrono::milliseconds timeout{20000};  // killed after this
  std::string input_path;                    // standard input; "" is /dev/null
  // Called with the child's pid once it runs (for sending signals).
  void (*on_started)(int pid, void* context) = nullptr;
  void* context = nullptr;
};

// The path of the korvo program under test: the one built beside the
// tests, or the one KORVO_TEST_BINARY names.
std::string KorvoBinary();

// Runs korvo with `arguments` (each one process argument) and waits for it.
KorvoRun RunKorvo(const std::vector<std::string>& arguments,
                  const KorvoOptions& options = {});

// Runs korvo with one argument: the whole command text.
inline KorvoRun RunKorvo(const std::string& command_text,
                         const KorvoOptions& options = {}) {
  return RunKorvo(std::vector<std::string>{command_text}, options);
}

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_KORVO_PROCESS_H_
