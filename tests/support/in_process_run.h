// Runs a command text inside the test process, through the real run loop,
// with a status view that records what the window would show. Requires a
// QCoreApplication.
#ifndef KORVO_TESTS_SUPPORT_IN_PROCESS_RUN_H_
#define KORVO_TESTS_SUPPORT_IN_PROCESS_RUN_H_

#include <string>
#include <vector>

#include "platform/status_view.h"

namespace korvo {
class FtpLibrary;
}

namespace korvo::testing {

// A view that records the log lines (trailing blanks removed) and shows
// nothing else. Nobody can press its button.
class RecordingStatusView : public NullStatusView {
 public:
  void AppendLogLine(const std::string& line) override;
  std::vector<std::string> log;
};

struct InProcessRun {
  std::string error_text;        // what RunCommands returned
  std::vector<std::string> log;  // every log line, in order
};

// Runs `command_text` with `ftp` as the FTP library (null for none).
InProcessRun RunInProcess(const std::string& command_text, FtpLibrary* ftp);

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_IN_PROCESS_RUN_H_
