// Measures what showing transfer progress costs a transfer: the time of one
// ShowTransferProgress call, as made once per transferred block, with the
// window shown (offscreen) and with the terminal view (writing to
// /dev/null), throttled as in a run and painting on every call.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <functional>

#include "core/run_state.h"
#include "core/status_window.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_status_view.h"
#include "platform/qt/terminal_status_view.h"

namespace {

void SilenceQt(QtMsgType, const QMessageLogContext&, const QString&) {}

// Returns the mean time of `calls` progress updates in microseconds. With
// `paint_each`, the action line changes on every call, which makes every
// call draw at once, as an unthrottled view would.
double MicrosecondsPerCall(korvo::StatusView& view, int calls,
                           bool paint_each) {
  korvo::QtEventLoop loop;
  korvo::StatusWindow window(&view, &loop);
  korvo::RunState run;
  run.services.loop = &loop;
  run.services.window = &window;
  run.CommandLine = "SHOWSTATUS(Benchmark)";
  run.CommandIndex = 1;
  korvo::ShowStatus(run);
  korvo::ShowTransferControls(run);
  run.TotalToTransfer = int64_t{calls} * 1000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    if (paint_each) window.SetActionText(i % 2 ? "PUTFILE" : "PUTFILE .");
    run.TotalTransferred += 1000;
    korvo::ShowTransferProgress(run);
  }
  std::chrono::duration<double, std::micro> spent =
      std::chrono::steady_clock::now() - start;
  korvo::HideStatus(run);
  return spent.count() / calls;
}

void Report(const char* name, const std::function<double(bool)>& measure) {
  std::printf(
      "%-9s throttled: %8.3f us/block   painting every block: %8.3f us/block\n",
      name, measure(false), measure(true));
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(SilenceQt);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Report("window", [](bool paint_each) {
    korvo::QtEventLoop loop;
    korvo::QtStatusView view(&loop);
    return MicrosecondsPerCall(view, paint_each ? 2000 : 200000, paint_each);
  });
  int null_fd = open("/dev/null", O_WRONLY);
  Report("terminal", [null_fd](bool paint_each) {
    korvo::QtEventLoop loop;
    korvo::TerminalStatusView view(&loop, null_fd, -1);
    return MicrosecondsPerCall(view, paint_each ? 20000 : 200000, paint_each);
  });
  close(null_fd);
  return 0;
}
