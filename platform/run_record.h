// The record of a run that KORVO_LOG asks for: one line per event, each
// written whole, so that runs appending to one file never tear each other's
// lines.
#ifndef KORVO_PLATFORM_RUN_RECORD_H_
#define KORVO_PLATFORM_RUN_RECORD_H_

#include <memory>
#include <string>
#include <string_view>

namespace korvo {

class RunRecord {
 public:
  // Writes to `fd`, which the record closes at its end when `owned`.
  RunRecord(int fd, bool owned);
  ~RunRecord();
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  // Opens the record `target` names: "-" is standard error, anything else a
  // file opened for appending (created with mode 0600, readable by its owner
  // only). Returns null and sets `*error_code` to the errno when the file
  // cannot be opened.
  static std::unique_ptr<RunRecord> Open(const std::string& target,
                                         int* error_code);

  // Writes "<local date and time> korvo[<pid>] <kind>: <text>" and a line
  // feed in one write. Control characters in `text` are written as '?', so
  // that each event stays one line. Failures to write are ignored: the
  // record never stops a run.
  void Write(std::string_view kind, std::string_view text);

 private:
  int fd_;
  bool owned_;
};

}  // namespace korvo

#endif  // KORVO_PLATFORM_RUN_RECORD_H_
