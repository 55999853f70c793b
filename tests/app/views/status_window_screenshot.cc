// Draws the status window in the middle of a download, offscreen, and saves
// the picture: status_window_screenshot <png file>. Used by
// scripts/screenshot.sh for the documentation.
#include <QApplication>
#include <QPixmap>
#include <cstdio>

#include "core/run_state.h"
#include "core/status_window.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_status_view.h"

namespace {

void SilenceQt(QtMsgType, const QMessageLogContext&, const QString&) {}

// Brings the window to where a download of a 4.5 GiB file stands at 60%.
void PlayADownload(korvo::RunState& run) {
  run.CommandLine = "SHOWSTATUS(Nightly backup from ftp.example.org)";
  run.CommandIndex = 1;
  korvo::ShowStatus(run);
  for (const char* line : {"SET", "LOGON", "CHANGEDIR", "GETFILE",
                           "Downloading \"backups/2026-12-15.tar\""}) {
    korvo::AddStatusLine(run, line);
  }
  run.services.window->SetActionText("GETFILE");
  korvo::ShowTransferControls(run);
  run.TotalToTransfer = 4'831'838'208;
  run.TotalTransferred = 2'947'420'160;
  korvo::ShowTransferProgress(run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <png file>\n", argv[0]);
    return 2;
  }
  qInstallMessageHandler(SilenceQt);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  korvo::QtEventLoop loop;
  korvo::QtStatusView view(&loop);
  korvo::StatusWindow window(&view, &loop);
  korvo::RunState run;
  run.services.loop = &loop;
  run.services.window = &window;
  PlayADownload(run);
  view.DrawPending();
  return view.grab().save(argv[1], "PNG") ? 0 : 1;
}
