// The test toolkit: temporary folders and files, random data, bounded waits
// and child processes. It knows nothing of the program, so every test can
// use it.
#ifndef KORVO_TESTS_SUPPORT_TOOLKIT_H_
#define KORVO_TESTS_SUPPORT_TOOLKIT_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvo::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `contents` to `path`, replacing it.
void WriteFile(const std::string& path, const std::string& contents);

// Creates the directories of `path` and writes `contents` there.
void WriteTree(const std::string& path, const std::string& contents);

// Returns every path below `root`, relative and sorted ("a", "a/b.txt").
std::vector<std::string> ListTree(const std::string& root);

// `size` bytes of every value, the same for the same `seed` on every run.
std::string RandomBytes(std::size_t size, unsigned seed);

// Checks `condition` until it holds or `timeout` has passed, calling `pause`
// between two checks: by default a sleep of 20 ms; a test with an event loop
// passes one that runs the loop for a while. Returns whether the condition
// held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout,
               const std::function<void()>& pause = {});

struct ChildOptions {
  std::string working_directory{};  // "" keeps the test's own
  // Set in the child's environment before the program starts.
  std::map<std::string, std::string> env{};
  // Standard error goes with standard output into the pipe; otherwise to
  // /dev/null.
  bool capture_stderr = true;
  std::string input_path{};  // standard input; "" is /dev/null
};

// A program started for a test, with standard input from /dev/null (or
// the file ChildOptions names) and its
// standard output in a pipe that this object reads. The child is killed and
// reaped when the object goes, if it still runs.
class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the program's path). pid() is -1 when no
  // process could be made; a program that cannot be run exits with 127.
  explicit ChildProcess(std::vector<std::string> argv,
                        const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Everything read from the child's output so far.
  const std::string& output() const { return output_; }

  // Reads the child's output until `done(output())` holds, the output ends
  // or `timeout` passes. Returns whether `done` held.
  bool ReadUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout);

  // Reads the output until the child ends, then what it left in the pipe
  // without waiting for programs it started. Kills the child once `timeout`
  // has passed. Returns its exit code; -1 when it was killed or ended by a
  // signal.
  int Wait(std::chrono::milliseconds timeout);

 private:
  // Reads what arrives within `wait`; false once the output has ended.
  bool ReadSome(std::chrono::milliseconds wait);
  bool Reap(bool block);

  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::string output_;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_TOOLKIT_H_
