#include "tests/support/in_process_run.h"

#include "app/run_loop.h"

namespace korvo::testing {

std::string InProcessRun::Run(const std::string& command_text,
                              FtpLibrary* ftp) {
  RunServices services;
  services.loop = &loop;
  services.window = &window;
  services.ftp = ftp;
  return RunCommands(command_text, services);
}

InProcessResult RunInProcess(const std::string& command_text, FtpLibrary* ftp) {
  InProcessRun run;
  InProcessResult result;
  result.error_text = run.Run(command_text, ftp);
  result.log = run.view.log;
  result.last_figures = run.view.last_figures;
  return result;
}

}  // namespace korvo::testing
