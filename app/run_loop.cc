#include "app/run_loop.h"

#include "app/dispatcher.h"
#include "archive/init_archive_libraries.h"
#include "core/reporting.h"
#include "core/status_window.h"
#include "ftp/client/ftp_library.h"
#include "ftp/get_file.h"
#include "ftp/logon.h"
#include "script/parser.h"

namespace korvo {

void RunLoop::OnOpen() {
  FtpLibrary* ftp = run_.services.ftp;
  if (ftp != nullptr && ftp->FtpInitializeA() == 0) {
    ReportMessage(run_, "ERROR(Could not Initialize FTP: " +
                            std::to_string(ftp->FtpGetLastError()) + ")");
    run_.services.loop->RequestClose();
    return;
  }
  InitArchiveLibraries(run_);
  if (run_.ErrorRaised) {
    run_.services.loop->RequestClose();
    return;
  }
  run_.ErrorText.clear();
  run_.CommandCount = CountCommands(run_.CommandLine);
  run_.services.loop->SetTimer(1);
  TickWhenReady();
}

void RunLoop::OnTimerTick() {
  EventLoop& loop = *run_.services.loop;
  run_.SavedTimer = loop.TimerPeriod();
  loop.SetTimer(0);
  if (run_.DropConnection) Disconnect(run_);
  // A close-down that has been asked for is on its way through the loop:
  // no command starts before it is taken.
  if (!run_.Busy && !loop.CloseDownRequested()) DispatchNextCommand(run_);
  loop.SetTimer(run_.SavedTimer);
  TickWhenReady();
}

void RunLoop::OnPostedEvent(int id) {
  bool notification = id == kConnectionClosedEvent || id == kDataReadableEvent;
  if (!notification || !run_.Downloading) return;
  DownloadPump(run_);
  TickWhenReady();
}

void RunLoop::OnButton() {
  run_.Busy = 0;
  run_.services.window->HideButton();
  TickWhenReady();
}

void RunLoop::TickWhenReady() {
  EventLoop& loop = *run_.services.loop;
  if (!run_.Busy && !loop.CloseDownRequested()) loop.TickWhenIdle();
}

void RunLoop::OnSessionEnd() {
  StatusWindow& window = *run_.services.window;
  window.RouteWindowMessage(kQueryEndSessionMessage, 0, 0);
  window.RouteWindowMessage(kEndSessionMessage, 1, 0);
}

std::string RunCommands(const std::string& command_line,
                        const RunServices& services) {
  RunState run;
  run.services = services;
  run.CommandLine = command_line;
  run.WindowHandle = 1;

  RunLoop handler(run);
  services.window->SetWindowVisible(false);
  if (services.ftp != nullptr) {
    // The library's notifications reach the run loop as window messages.
    StatusWindow* window = services.window;
    services.ftp->SetNotificationHandler([window](int code) {
      window->RouteWindowMessage(kFtpNotificationMessage, 0, code);
    });
  }
  services.loop->SetTimer(0);
  services.loop->Run(handler);

  // A download still under way was cut short by the close-down: it failed.
  StopDownloadForCloseDown(run);
  Disconnect(run);
  if (services.ftp != nullptr) {
    services.ftp->FtpUninitialize();
    services.ftp->SetNotificationHandler(nullptr);
  }

  services.window->SetWindowVisible(false);
  run.StatusLog.clear();
  return run.ErrorText;
}

}  // namespace korvo
