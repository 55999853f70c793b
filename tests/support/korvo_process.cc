#include "tests/support/korvo_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvo::testing {

std::string KorvoBinary() {
  // Another build of the program (an older one, to see a test fail on it).
  const char* other = getenv("KORVO_TEST_BINARY");
  return other != nullptr && other[0] != '\0' ? other : KORVO_BINARY;
}

KorvoRun RunKorvo(const std::vector<std::string>& arguments,
                  const KorvoOptions& options) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv_text = {KorvoBinary()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    int null_fd = open(
        options.input_path.empty() ? "/dev/null" : options.input_path.c_str(),
        O_RDONLY);
    dup2(null_fd, 0);
    if (!options.working_directory.empty() &&
        chdir(options.working_directory.c_str()) != 0) {
      _exit(126);
    }
    // No window or terminal view unless a test asks for one: a run that
    // could wait for a person would hang the test.
    setenv("KORVO_VIEW", "none", 1);
    for (const auto& [name, value] : options.env)
      setenv(name.c_str(), value.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (options.on_started) options.on_started(pid, options.context);

  KorvoRun run;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool open_pipe = true;
  int status = 0;
  bool exited = false;
  while (!exited) {
    if (open_pipe) {
      pollfd pfd{out[0], POLLIN, 0};
      if (poll(&pfd, 1, 20) > 0) {
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) run.output.append(buffer, n);
        if (n <= 0) open_pipe = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited = waitpid(pid, &status, WNOHANG) == pid;
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(out[0]);
      return run;
    }
  }
  // Collect what is left without waiting for programs korvo started.
  pollfd pfd{out[0], POLLIN, 0};
  while (open_pipe && poll(&pfd, 1, 0) > 0) {
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, n);
  }
  close(out[0]);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "korvo-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

void WriteTree(const std::string& path, const std::string& contents) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  WriteFile(path, contents);
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> paths;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    paths.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace korvo::testing
