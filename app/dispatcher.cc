#include "app/dispatcher.h"

#include <string_view>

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
