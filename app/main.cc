// korvo: runs the batch of transfer and archive commands given as its
// arguments and exits with 0 when no error was collected, else 1. It prints
// nothing.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <memory>
#include <string>

#include "app/command_text.h"
#include "app/run_loop.h"
#include "archive/status_window_link.h"
#include "archive/zip/libzip_library.h"
#include "core/status_window.h"
#include "ftp/client/ftp_client.h"
#include "ftp/client/ftp_scheme_router.h"
#include "ftp/client/sftp_client.h"
#include "platform/process_launcher.h"
#include "platform/qt/program_icon.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_status_view.h"
#include "platform/qt/terminal_status_view.h"
#include "platform/qt/view_choice.h"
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

// Qt's own warnings would break the rule that a normal run prints nothing.
void SilenceQt(QtMsgType, const QMessageLogContext&, const QString&) {}

std::unique_ptr<QCoreApplication> MakeApplication(korvo::ViewKind kind,
                                                  int& argc, char** argv) {
  if (kind != korvo::ViewKind::kWindow) {
    return std::make_unique<QCoreApplication>(argc, argv);
  }
  auto app = std::make_unique<QApplication>(argc, argv);
  // A message box closed while the status window is hidden must not end
  // the run: the run ends only through its own loop.
  app->setQuitOnLastWindowClosed(false);
  app->setWindowIcon(korvo::ProgramIcon());
  return app;
}

// The terminal view keeps the terminal it reads open for the whole run.
class TerminalInput {
 public:
  TerminalInput() : fd_(korvo::OpenTerminalInput(&opened_)) {}
  ~TerminalInput() {
    if (opened_) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  bool opened_ = false;
  int fd_;
};

std::unique_ptr<korvo::StatusView> MakeView(korvo::ViewKind kind,
                                            korvo::QtEventLoop* loop,
                                            int input_fd) {
  switch (kind) {
    case korvo::ViewKind::kWindow:
      return std::make_unique<korvo::QtStatusView>(loop);
    case korvo::ViewKind::kTerminal:
      return std::make_unique<korvo::TerminalStatusView>(loop, STDERR_FILENO,
                                                         input_fd);
    case korvo::ViewKind::kNone:
      break;
  }
  return std::make_unique<korvo::NullStatusView>();
}

}  // namespace

int main(int argc, char** argv) {
  // Compressing allocates and frees a few hundred kilobytes of deflate state
  // per file; keeping freed memory instead of handing it back at once spares
  // the page faults of taking it again for the next file. This tunes the
  // whole process's allocator, so it is set here, once, at the entry.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);

  // Taken before Qt sees the arguments: Qt must not strip any of them.
  std::string command_text = korvo::TakeCommandText(JoinArguments(argc, argv),
                                                    argc > 1 ? argv[1] : "");

  qInstallMessageHandler(SilenceQt);
  korvo::ViewKind kind =
      korvo::ChooseView(korvo::ViewChoices(korvo::ReadViewEnvironment()));
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  std::unique_ptr<QCoreApplication> app =
      MakeApplication(kind, qt_argc, qt_argv);

  korvo::QtEventLoop loop;
  std::unique_ptr<TerminalInput> input;
  if (kind == korvo::ViewKind::kTerminal)
    input = std::make_unique<TerminalInput>();
  std::unique_ptr<korvo::StatusView> view =
      MakeView(kind, &loop, input ? input->fd() : -1);
  loop.SetCloseDownListener([&view] { view->EndWaiting(); });
  if (auto* gui = qobject_cast<QGuiApplication*>(app.get())) {
    // The desktop session ending closes the run down like a signal does.
    QObject::connect(gui, &QGuiApplication::commitDataRequest, &loop,
                     [&loop] { loop.RequestCloseDown(); });
  }
  korvo::StatusWindow window(view.get(), &loop);
  korvo::PosixProcessLauncher launcher;
  korvo::FtpClient ftp_client;
  korvo::SftpClient sftp_client;
  korvo::FtpSchemeRouter ftp(&ftp_client, &sftp_client);
  korvo::StatusWindowLink archive_window(&window);
  korvo::LibzipLibrary zip(&archive_window);

  korvo::RunServices services;
  services.loop = &loop;
  services.window = &window;
  services.launcher = &launcher;
  services.ftp = &ftp;
  services.zip = &zip;
  std::string error_text = korvo::RunCommands(command_text, services);
  loop.SetCloseDownListener({});
  return error_text.empty() ? 0 : 1;
}
