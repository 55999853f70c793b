#include "platform/qt/view_choice.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>
#include <chrono>
#include <thread>

#include "platform/close_down_signals.h"
#include "platform/qt/window_module.h"

namespace korvo {

namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(10);

bool IsSet(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

void SilenceQt(QtMsgType, const QMessageLogContext&, const QString&) {}

// Runs in the child: opens the window system and ends with 0, or is ended
// by Qt. Its output goes nowhere and it leaves no core file.
[[noreturn]] void ProbeWindowSystem(const WindowModule& window) {
  ResetCloseDownSignals();  // a signal here is the parent's business
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  qInstallMessageHandler(SilenceQt);
  window.open_window_system();
  _exit(0);
}

bool WaitForProbe(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    // A close-down request need not wait for a slow display: the run then
    // goes on without a window and ends at once.
    if (std::chrono::steady_clock::now() > deadline || CloseDownSignalled()) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ViewEnvironment ReadViewEnvironment() {
  ViewEnvironment environment;
  const char* forced = getenv("KORVO_VIEW");
  environment.forced = forced == nullptr ? "" : forced;
  environment.display =
      IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
  environment.terminal = isatty(STDERR_FILENO) != 0;
  return environment;
}

std::vector<ViewKind> ViewChoices(const ViewEnvironment& environment) {
  const std::string& forced = environment.forced;
  if (forced == "none") return {ViewKind::kNone};
  if (forced == "terminal") return {ViewKind::kTerminal, ViewKind::kNone};
  std::vector<ViewKind> choices;
  if (forced == "window" || environment.display)
    choices.push_back(ViewKind::kWindow);
  if (environment.terminal) choices.push_back(ViewKind::kTerminal);
  choices.push_back(ViewKind::kNone);
  return choices;
}

bool CanOpenWindowSystem() {
  // Loaded here, before the fork, so that the run that goes on with a
  // window has it loaded already.
  const WindowModule* window = LoadWindowModule();
  if (window == nullptr) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) ProbeWindowSystem(*window);
  return WaitForProbe(pid);
}

ViewKind ChooseView(const std::vector<ViewKind>& choices) {
  for (ViewKind kind : choices) {
    if (kind != ViewKind::kWindow || CanOpenWindowSystem()) return kind;
  }
  return ViewKind::kNone;
}

}  // namespace korvo
