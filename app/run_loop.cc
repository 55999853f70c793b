#include "app/run_loop.h"

#include "app/dispatcher.h"
#include "app/reporting.h"
#include "app/ui/status_window.h"
#include "archive/init_archive_libraries.h"
#include "script/parser.h"

namespace korvo {

void RunLoop::OnOpen() {
  InitArchiveLibraries(run_);
  if (run_.ErrorRaised) {
    run_.services.loop->RequestClose();
    return;
  }
  run_.ErrorText.clear();
  run_.CommandCount = CountCommands(run_.CommandLine);
  run_.services.loop->SetTimer(1);
}

void RunLoop::OnTimerTick() {
  EventLoop& loop = *run_.services.loop;
  run_.SavedTimer = loop.TimerPeriod();
  loop.SetTimer(0);
  if (!run_.Busy) DispatchNextCommand(run_);
  loop.SetTimer(run_.SavedTimer);
}

void RunLoop::OnPostedEvent(int /*id*/) {}

void RunLoop::OnButton() {
  run_.Busy = 0;
  run_.services.window->HideButton();
}

void RunLoop::OnSessionEnd() {
  StatusWindow& window = *run_.services.window;
  window.RouteWindowMessage(kQueryEndSessionMessage, 0, 0);
  window.RouteWindowMessage(kEndSessionMessage, 1, 0);
}

std::string RunCommands(const std::string& command_line, const RunServices& services) {
  RunState run;
  run.services = services;
  run.CommandLine = Cut(command_line, kCommandLineWidth);
  run.WindowHandle = 1;

  RunLoop handler(run);
  services.window->SetWindowVisible(false);
  services.loop->SetTimer(0);
  services.loop->Run(handler);

  services.window->SetWindowVisible(false);
  run.StatusLog.clear();
  return run.ErrorText;
}

}  // namespace korvo
