// korvo: runs the batch of transfer and archive commands given as its
// arguments and exits with 0 when no error was collected, else 1. It prints
// nothing.
#include <QCoreApplication>
#include <string>

#include "app/command_text.h"
#include "app/run_loop.h"
#include "app/ui/status_window.h"
#include "archive/libzip_library.h"
#include "archive/status_window_link.h"
#include "platform/process_launcher.h"
#include "platform/qt_event_loop.h"
#include "platform/status_view.h"

namespace {

std::string JoinArguments(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before Qt sees the arguments: Qt must not strip any of them.
  std::string command_text =
      korvo::TakeCommandText(JoinArguments(argc, argv), argc > 1 ? argv[1] : "");

  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QCoreApplication app(qt_argc, qt_argv);

  korvo::QtEventLoop loop;
  korvo::NullStatusView view;
  korvo::StatusWindow window(&view, &loop);
  korvo::PosixProcessLauncher launcher;
  korvo::StatusWindowLink archive_window(&window);
  korvo::LibzipLibrary zip(&archive_window);

  korvo::RunServices services;
  services.loop = &loop;
  services.window = &window;
  services.launcher = &launcher;
  services.zip = &zip;
  std::string error_text = korvo::RunCommands(command_text, services);
  return error_text.empty() ? 0 : 1;
}
