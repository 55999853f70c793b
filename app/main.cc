// korvo: runs the batch of transfer and archive commands given as its
// arguments (or in a command file) and exits with 0 when no error was
// collected, else 1. It prints nothing during a run unless KORVO_LOG asks
// for a record on standard error.
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/command_file.h"
#include "app/command_text.h"
#include "app/run_loop.h"
#include "app/transfer_module_library.h"
#include "app/usage.h"
#include "app/zip_module_library.h"
#include "archive/status_window_link.h"
#include "core/status_window.h"
#include "platform/close_down_signals.h"
#include "platform/process_launcher.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/terminal_status_view.h"
#include "platform/qt/view_choice.h"
#include "platform/qt/window_module.h"
#include "platform/run_record.h"
#include "platform/status_view.h"
#include "script/parser.h"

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

// A window was chosen only where its module loaded.
std::unique_ptr<QCoreApplication> MakeApplication(korvo::ViewKind kind,
                                                  int& argc, char** argv) {
  if (kind != korvo::ViewKind::kWindow) {
    return std::make_unique<QCoreApplication>(argc, argv);
  }
  return std::unique_ptr<QCoreApplication>(
      korvo::LoadWindowModule()->make_application(argc, argv));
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
      return std::unique_ptr<korvo::StatusView>(
          korvo::LoadWindowModule()->make_view(loop));
    case korvo::ViewKind::kTerminal:
      return std::make_unique<korvo::TerminalStatusView>(loop, STDERR_FILENO,
                                                         input_fd);
    case korvo::ViewKind::kNone:
      break;
  }
  return std::make_unique<korvo::NullStatusView>();
}

// Runs the batch with the real services; returns the exit code.
int RunBatch(const std::string& command_text, korvo::RunRecord* record,
             char* program) {
  qInstallMessageHandler(SilenceQt);
  korvo::ViewKind kind =
      korvo::ChooseView(korvo::ViewChoices(korvo::ReadViewEnvironment()));
  int qt_argc = 1;
  char* qt_argv[] = {program, nullptr};
  std::unique_ptr<QCoreApplication> app =
      MakeApplication(kind, qt_argc, qt_argv);

  korvo::QtEventLoop loop;
  std::unique_ptr<TerminalInput> input;
  if (kind == korvo::ViewKind::kTerminal)
    input = std::make_unique<TerminalInput>();
  std::unique_ptr<korvo::StatusView> view =
      MakeView(kind, &loop, input ? input->fd() : -1);
  loop.SetCloseDownListener([&view] { view->EndWaiting(); });
  if (kind == korvo::ViewKind::kWindow) {
    // The desktop session ending closes the run down like a signal does.
    korvo::LoadWindowModule()->watch_session_end(
        app.get(), [&loop] { loop.RequestCloseDown(); });
  }
  korvo::StatusWindow window(view.get(), &loop);
  korvo::PosixProcessLauncher launcher;
  // The transfer clients and the zip layer load with the first call that
  // needs them.
  korvo::TransferModuleLibrary ftp;
  korvo::StatusWindowLink archive_window(&window);
  // A close-down request stops a running archive call instead of waiting
  // for it to end.
  korvo::ZipModuleLibrary zip(&archive_window,
                              [&loop] { return loop.CloseDownRequested(); });

  korvo::RunServices services;
  services.loop = &loop;
  services.window = &window;
  services.launcher = &launcher;
  services.ftp = &ftp;
  services.zip = &zip;
  services.record = record;
  std::string error_text = korvo::RunCommands(command_text, services);
  loop.SetCloseDownListener({});
  return error_text.empty() ? 0 : 1;
}

// The command words the parser finds, so that a record shows when a typo
// has hidden commands.
std::string CommandWords(const std::string& command_text) {
  int count = korvo::CountCommands(command_text);
  std::string words = std::to_string(count) + " commands:";
  for (int n = 1; n <= count; ++n)
    words.append(" ").append(korvo::GetCommand(command_text, n));
  return words;
}

// Opens the record KORVO_LOG asks for. Returns "" or the error text.
std::string OpenRecord(std::unique_ptr<korvo::RunRecord>* record) {
  const char* target = getenv("KORVO_LOG");
  if (target == nullptr || target[0] == '\0') return "";
  int code = 0;
  *record = korvo::RunRecord::Open(target, &code);
  if (*record) return "";
  return "ERROR(Could not open log file: \"" + std::string(target) +
         "\": " + std::to_string(code) + "!)";
}

// Takes the command text from the arguments or from a command file.
// Returns "" or the error text.
std::string TakeText(int argc, char** argv, std::string* command_text) {
  std::string file = korvo::CommandFileName(argc, argv);
  if (!file.empty()) return korvo::ReadCommandFile(file, command_text);
  // Taken before Qt sees the arguments: Qt must not strip any of them.
  *command_text = korvo::TakeCommandText(JoinArguments(argc, argv),
                                         argc > 1 ? argv[1] : "");
  return "";
}

void WriteOut(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// A run that cannot start (no command file, no record) says why on
// standard error: it has no status view yet and no other way to.
int FailToStart(const std::string& error, korvo::RunRecord* record) {
  WriteOut(STDERR_FILENO, "korvo: " + error + "\n");
  if (record != nullptr) {
    record->Write("error", error);
    record->Write("end", "exit code 1");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a termination signal from now on closes the run down
  // normally, however early it comes.
  korvo::InstallCloseDownSignals();
  std::string information = korvo::InformationAskedFor(argc, argv);
  if (!information.empty()) {
    WriteOut(STDOUT_FILENO, information);
    return 0;
  }
  // Compressing allocates and frees a few hundred kilobytes of deflate state
  // per file; keeping freed memory instead of handing it back at once spares
  // the page faults of taking it again for the next file. This tunes the
  // whole process's allocator, so it is set here, once, at the entry.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);

  std::unique_ptr<korvo::RunRecord> record;
  std::string error = OpenRecord(&record);
  std::string command_text;
  if (error.empty()) error = TakeText(argc, argv, &command_text);
  if (!error.empty()) return FailToStart(error, record.get());
  if (record) {
    record->Write("start",
                  korvo::VersionText() + ", " + CommandWords(command_text));
  }
  int exit_code = RunBatch(command_text, record.get(), argv[0]);
  if (record) record->Write("end", "exit code " + std::to_string(exit_code));
  return exit_code;
}
