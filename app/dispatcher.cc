#include "app/dispatcher.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/run_next.h"
#include "archive/un_zip.h"
#include "archive/zip_it.h"
#include "core/reporting.h"
#include "core/status_window.h"
#include "ftp/get_file.h"
#include "ftp/logon.h"
#include "ftp/put_file.h"
#include "ftp/remote_files.h"
#include "platform/event_loop.h"
#include "script/parser.h"

namespace korvo {

namespace {

void SetIgnoreNext(RunState& run) { run.IgnoreNext = 1; }

void SetMessageOnError(RunState& run) { run.MessageOnError = 1; }

void ReportUnknownCommand(RunState& run) {
  ReportMessage(run, "ERROR(Unknown command passed: " + run.CommandName + ")");
}

struct Command {
  std::string_view keyword;
  void (*handler)(RunState&);
};

// Compared in this order; a word matches only a keyword of its whole length.
constexpr Command kCommands[] = {
    {"SHOWSTATUS", ShowStatus},
    {"HIDESTATUS", HideStatus},
    {"SET", SetHost},
    {"IGNOREIFERROR", SetIgnoreNext},
    {"LOGON", Logon},
    {"FILEEXISTS", FileExists},
    {"GETFILE", GetFile},
    {"PUTFILE", PutFile},
    {"MAKEDIR", MakeDir},
    {"CHANGEDIR", ChangeDir},
    {"DELETEDIR", DeleteDir},
    {"GETDIRECTORY", GetDirectory},
    {"RENAMEFILE", RenameFile},
    {"DELETEFILE", DeleteFile},
    {"ZIPIT", ZipIt},
    {"UNZIP", UnZip},
    {"PAUSE", PauseRun},
    {"EXIT", PauseRun},
    {"MESSAGEONERROR", SetMessageOnError},
    {"RUNNEXT", RunNext},
};

// No command takes more arguments than SET.
constexpr int kMostArguments = 9;

// Returns which argument of `word` holds a password (0 for none).
int PasswordArgument(std::string_view word) {
  if (word == "SET" || word == "ZIPIT") return 4;
  if (word == "UNZIP") return 3;
  return 0;
}

// The current command as the run's record shows it: the word as written and
// its arguments, a password written as ***.
std::string CommandForRecord(const RunState& run) {
  int secret = PasswordArgument(ToUpper(TrimTrailingBlanks(run.CommandName)));
  std::vector<std::string> arguments;
  for (int k = 1; k <= kMostArguments; ++k) {
    std::string argument = GetArgument(run.CommandLine, run.CommandIndex, k);
    arguments.push_back(k == secret && !argument.empty() ? "***" : argument);
  }
  while (!arguments.empty() && arguments.back().empty()) arguments.pop_back();
  if (arguments.empty()) return run.CommandName;
  std::string text = run.CommandName + "(";
  for (size_t i = 0; i < arguments.size(); ++i)
    text += (i == 0 ? "" : ", ") + arguments[i];
  return text + ")";
}

void RecordCommand(const RunState& run) {
  if (run.services.record == nullptr) return;
  Record(run, "command " + std::to_string(run.CommandIndex),
         CommandForRecord(run));
}

void RunHandler(RunState& run) {
  std::string word = ToUpper(TrimTrailingBlanks(run.CommandName));
  for (const Command& command : kCommands) {
    if (command.keyword == word) {
      command.handler(run);
      return;
    }
  }
  ReportUnknownCommand(run);
}

}  // namespace

void DispatchNextCommand(RunState& run) {
  StatusWindow& window = *run.services.window;
  if (run.StatusVisible) {
    window.SetActionText("Retrieving the next command.");
    HideTransferControls(run);
  }
  run.IgnoreCurrent = run.IgnoreNext;
  run.IgnoreNext = 0;

  ++run.CommandIndex;
  if (run.CommandIndex > run.CommandCount) {
    run.services.loop->RequestClose();
    return;
  }
  run.CommandName =
      Cut(GetCommand(run.CommandLine, run.CommandIndex), kCommandNameWidth);
  RecordCommand(run);
  if (run.StatusVisible) {
    window.SetActionText(run.CommandName);
    AddStatusLine(run, run.CommandName);
  }
  window.Redraw(run);

  run.ErrorRaised = 0;
  RunHandler(run);
  if (run.ErrorRaised && !run.IgnoreCurrent) run.services.loop->RequestClose();
}

void PauseRun(RunState& run) {
  // Nobody can press the button of a window that no one sees: go straight on.
  if (!run.StatusVisible || !run.services.window->CanWait()) return;
  run.services.window->ShowButton(run.CommandName);
  run.Busy = 1;
}

}  // namespace korvo
