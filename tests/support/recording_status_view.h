// A status view that shows nothing but records what it was asked, in order.
#ifndef KORVO_TESTS_SUPPORT_RECORDING_STATUS_VIEW_H_
#define KORVO_TESTS_SUPPORT_RECORDING_STATUS_VIEW_H_

#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/status_view.h"

namespace korvo::testing {

class RecordingStatusView : public StatusView {
 public:
  // `can_wait` says whether PAUSE and the message box may wait for a person.
  explicit RecordingStatusView(bool can_wait = false) : can_wait_(can_wait) {}

  // Everything asked, as "show", "hide", "button:<text>", "control:<n>:<0|1>",
  // "log:<line without trailing blanks>", "box:<caption>:<text>".
  std::vector<std::string> events;
  // The log lines, trailing blanks removed.
  std::vector<std::string> log;
  std::vector<std::string> message_boxes;  // the texts
  StatusFigures last_figures;
  int redraws = 0;
  // Called while a message box is "open".
  std::function<void()> on_message_box;
  // Called after each log line has been recorded.
  std::function<void()> on_log_line;

  void SetWindowVisible(bool visible) override {
    events.push_back(visible ? "show" : "hide");
  }
  void SetControlVisible(StatusControl control, bool visible) override {
    events.push_back("control:" + std::to_string(static_cast<int>(control)) +
                     ":" + (visible ? "1" : "0"));
  }
  void SetButtonText(const std::string& text) override {
    events.push_back("button:" + text);
  }
  void AppendLogLine(const std::string& line) override {
    log.emplace_back(TrimTrailingBlanks(line));
    events.push_back("log:" + log.back());
    if (on_log_line) on_log_line();
  }
  void Redraw(const StatusFigures& figures) override {
    last_figures = figures;
    ++redraws;
  }
  void ShowMessageBox(const std::string& text,
                      const std::string& caption) override {
    message_boxes.push_back(text);
    events.push_back("box:" + caption + ":" + text);
    if (on_message_box) on_message_box();
  }
  bool CanWait() const override { return can_wait_; }

 private:
  bool can_wait_;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_RECORDING_STATUS_VIEW_H_
