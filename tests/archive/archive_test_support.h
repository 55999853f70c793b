// Fixtures of the archive tests: running the real zip tools, and an
// in-process run with the real status window logic and zip layer whose view
// records what it was asked to show.
#ifndef KORVO_TESTS_ARCHIVE_ARCHIVE_TEST_SUPPORT_H_
#define KORVO_TESTS_ARCHIVE_ARCHIVE_TEST_SUPPORT_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/status_window_link.h"
#include "archive/zip/libzip_library.h"
#include "core/run_state.h"
#include "core/status_window.h"
#include "platform/event_loop.h"
#include "platform/status_view.h"
#include "tests/support/korvo_process.h"

namespace korvo::testing {

// Debian's interpreter, which sees Python's standard zipfile module.
inline constexpr char kPython[] = "/usr/bin/python3";

struct ToolRun {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// Runs `command` through /bin/sh and waits for it.
ToolRun RunTool(const std::string& command);

// Returns `text` quoted for /bin/sh.
std::string ShellQuote(const std::string& text);

// Returns the entries of `archive` as Python's zipfile reads them, name to
// contents (directories with empty contents); empty when it cannot read it.
std::map<std::string, std::string> ReadWithPython(
    const std::string& archive, const std::string& password = "");

// Names and sizes of `entries`, one a line, for failure messages that must
// not print binary contents.
std::string DescribeEntries(const std::map<std::string, std::string>& entries);

// Runs a fixture script of tests/archive/fixtures with `arguments`.
ToolRun RunFixture(const std::string& script, const std::string& arguments);

// A view that records every redraw and log line.
class RecordingStatusView : public StatusView {
 public:
  void SetWindowVisible(bool visible) override { window_visible = visible; }
  void SetControlVisible(StatusControl control, bool visible) override {
    visible_controls[control] = visible;
    if (visible) ever_shown.insert(control);
  }
  void SetButtonText(const std::string&) override {}
  void AppendLogLine(const std::string& line) override { log.push_back(line); }
  void Redraw(const StatusFigures& figures) override {
    redraws.push_back(figures);
  }
  void ShowMessageBox(const std::string&, const std::string&) override {}
  bool CanWait() const override { return false; }

  bool window_visible = false;
  std::map<StatusControl, bool> visible_controls;
  std::set<StatusControl> ever_shown;
  std::vector<std::string> log;
  std::vector<StatusFigures> redraws;
};

// An event loop that never runs; it counts the close requests.
class QuietLoop : public EventLoop {
 public:
  void Run(Handler&) override {}
  void SetTimer(int hundredths) override { timer = hundredths; }
  int TimerPeriod() const override { return timer; }
  void PostEvent(int) override {}
  void PostButtonPress() override {}
  void RequestClose() override { ++close_requests; }
  void Hold() override {}
  void Release() override {}

  int timer = 0;
  int close_requests = 0;
};

// Forwards every call to the real zip layer and records it (passwords as
// their length only); one named call can be made to answer `refusal`
// instead, which the real layer cannot be made to do.
class RecordingZipLibrary : public ZipLibrary {
 public:
  explicit RecordingZipLibrary(ZipLibrary* real) : real_(real) {}

  // Makes the `occurrence`-th call named `call` (counted from now, from 1)
  // answer `refusal` without reaching the real layer.
  void Refuse(const std::string& call, int32_t refusal = 0,
              int occurrence = 1) {
    refused_call_ = call;
    refusal_ = refusal;
    occurrence_ = occurrence;
  }

  int32_t LSZIP_INIT(int32_t handle) override;
  int32_t LSZIP_INCLUDE(const std::string& file_list) override;
  int32_t LSZIP_PASSWORD(const std::string& password) override;
  int32_t LSZIP_EXECUTE(const std::string& archive, int32_t action,
                        int32_t level, int32_t flags) override;
  int32_t LSUZ_INIT(int32_t handle) override;
  int32_t LSUZ_ZIPNAME(const std::string& archive) override;
  int32_t LSUZ_EXTRACTTO(const std::string& directory) override;
  int32_t LSUZ_INCLUDE(const std::string& file_list) override;
  int32_t LSUZ_PASSWORD(const std::string& password) override;
  int32_t LSUZ_EXECUTE(int32_t action, int32_t flags) override;
  // Passed on without being recorded: it is no setting or execute call.
  std::vector<std::string> TakeNotes() override { return real_->TakeNotes(); }

  std::vector<std::string> calls;

 private:
  template <typename Call>
  int32_t Record(const std::string& name, const std::string& arguments,
                 Call call);

  ZipLibrary* real_;
  std::string refused_call_;
  int32_t refusal_ = 0;
  int occurrence_ = 0;
};

// One run of korvo's logic in this process: the real status window logic
// and zip layer, a recording view and a loop that is never run.
class ArchiveRun {
 public:
  // With `init`, prepares the archive libraries as the run loop's open
  // event does.
  explicit ArchiveRun(bool init = true);

  // Dispatches every command of `command_text` until the run would end and
  // returns ErrorText.
  std::string Run(const std::string& command_text);

  // The log lines without their padding.
  std::vector<std::string> Log() const;

  RecordingStatusView view;
  QuietLoop loop;
  StatusWindow window{&view, &loop};
  StatusWindowLink link{&window};
  LibzipLibrary real_zip{&link};
  RecordingZipLibrary zip{&real_zip};
  RunState run;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_ARCHIVE_ARCHIVE_TEST_SUPPORT_H_
