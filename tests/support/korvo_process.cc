#include "tests/support/korvo_process.h"

#include <cstdlib>

namespace korvo::testing {

std::string KorvoBinary() {
  // Another build of the program (an older one, to see a test fail on it).
  const char* other = getenv("KORVO_TEST_BINARY");
  return other != nullptr && other[0] != '\0' ? other : KORVO_BINARY;
}

KorvoRun RunKorvo(const std::vector<std::string>& arguments,
                  const KorvoOptions& options) {
  std::vector<std::string> argv = {options.program.empty() ? KorvoBinary()
                                                           : options.program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildOptions child_options;
  child_options.working_directory = options.working_directory;
  child_options.input_path = options.input_path;
  // No window or terminal view unless a test asks for one: a run that could
  // wait for a person would hang the test.
  child_options.env["KORVO_VIEW"] = "none";
  for (const auto& [name, value] : options.env) {
    child_options.env[name] = value;
  }
  ChildProcess korvo(argv, child_options);
  if (korvo.pid() <= 0) return {};
  if (options.on_started) options.on_started(korvo.pid(), options.context);
  KorvoRun run;
  run.exit_code = korvo.Wait(options.timeout);
  run.output = korvo.output();
  return run;
}

}  // namespace korvo::testing
