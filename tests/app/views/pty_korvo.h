// Runs the korvo program on a pseudo-terminal, as a person at a terminal
// would: its standard input and standard error are the terminal.
#ifndef KORVO_TESTS_APP_VIEWS_PTY_KORVO_H_
#define KORVO_TESTS_APP_VIEWS_PTY_KORVO_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace korvo::testing {

// Whether korvo is the terminal's foreground job, as after `korvo ...` at a
// prompt, or a background one, as after `korvo ... &` or under `timeout`.
enum class PtyJob { kForeground, kBackground };

class PtyKorvo {
 public:
  // Starts korvo with `command_text` as its one argument on a new terminal
  // of 100 columns. No display is known to it (DISPLAY, WAYLAND_DISPLAY,
  // QT_QPA_PLATFORM and KORVO_VIEW are removed) before `env` is applied.
  // Standard output goes to `stdout_path` when given, else to the terminal.
  // As a background job, another process group holds the terminal's
  // foreground while korvo runs.
  explicit PtyKorvo(const std::string& command_text,
                    const std::map<std::string, std::string>& env = {},
                    const std::string& stdout_path = "",
                    PtyJob job = PtyJob::kForeground);
  // Kills korvo if it still runs.
  ~PtyKorvo();
  PtyKorvo(const PtyKorvo&) = delete;
  PtyKorvo& operator=(const PtyKorvo&) = delete;

  // Reads the terminal until its output holds `text`. Returns false when it
  // does not within `timeout` or korvo ended without writing it.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Types `keys` on the terminal ("\r" is Enter).
  void Type(const std::string& keys);

  void Signal(int signal_number);

  // Returns true while korvo runs, reading what it writes meanwhile.
  bool Running();

  // Waits for korvo to end; returns its exit code, or -1 when it has not
  // ended by itself within `timeout` (it is killed then).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Everything korvo wrote on the terminal so far.
  const std::string& output() const { return output_; }

 private:
  // Reads what is waiting, for at most `wait`. Returns false at the end of
  // the terminal's output.
  bool ReadSome(std::chrono::milliseconds wait);
  bool Reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  int exit_code_ = -1;
  bool ended_ = false;
  std::string output_;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_APP_VIEWS_PTY_KORVO_H_
