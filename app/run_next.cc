#include "app/run_next.h"

#include "platform/process_launcher.h"
#include "script/parser.h"

namespace korvo {

void RunNext(RunState& run) {
  run.NextProgram =
      Cut(GetArgument(run.CommandLine, run.CommandIndex, 1), kNextProgramWidth);
  std::string upper = ToUpper(run.NextProgram);
  ProcessLauncher* launcher = run.services.launcher;
  if (launcher == nullptr) return;
  if (upper.find(".EXE") != std::string::npos ||
      upper.find(".BAT") != std::string::npos) {
    launcher->StartDetached(std::string(TrimTrailingBlanks(run.NextProgram)));
  } else if (!run.NextProgram.empty()) {
    launcher->StartDetached(kDefaultNextProgram);
  }
}

}  // namespace korvo
