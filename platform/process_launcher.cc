#include "platform/process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace korvo {

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool in_quote = false;
  for (char c : command_line) {
    if (c == '"') {
      in_quote = !in_quote;
      in_word = true;
    } else if (c == ' ' && !in_quote) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsBatchFile(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".BAT";
}

// Looks `name` up the way a shell does: as given when it holds a slash,
// else in each PATH directory. Returns "" when nothing fits.
std::string FindOnPath(const std::string& name,
                       bool (*fits)(const std::string&)) {
  if (name.find('/') != std::string::npos) return fits(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (fits(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// Resolves the program and builds the argument vector. A batch file runs
// through /bin/sh; like a command interpreter, the current directory is
// searched for it before PATH.
bool BuildInvocation(std::vector<std::string> words, std::string* program,
                     std::vector<std::string>* argv) {
  if (words.empty() || words[0].empty()) return false;
  if (IsBatchFile(words[0])) {
    std::string script = IsRegularFile(words[0])
                             ? words[0]
                             : FindOnPath(words[0], IsRegularFile);
    if (script.empty()) return false;
    words[0] = script;
    words.insert(words.begin(), "/bin/sh");
    *program = "/bin/sh";
  } else {
    *program = FindOnPath(words[0], IsExecutableFile);
    if (program->empty()) return false;
  }
  *argv = std::move(words);
  return true;
}

// Runs in the grandchild: only async-signal-safe calls until exec.
[[noreturn]] void ExecDetached(const char* program, char* const argv[]) {
  setsid();
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  close_range(3, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  execv(program, argv);
  _exit(127);
}

}  // namespace

void PosixProcessLauncher::StartDetached(const std::string& command_line) {
  std::string program;
  std::vector<std::string> words;
  if (!BuildInvocation(SplitCommandLine(command_line), &program, &words))
    return;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // Double fork: the intermediate child exits at once and is reaped here, so
  // the program is adopted by init and never lingers as our zombie.
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    if (fork() == 0) ExecDetached(program.c_str(), argv.data());
    _exit(0);
  }
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace korvo
