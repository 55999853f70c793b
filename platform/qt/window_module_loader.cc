// LoadWindowModule of platform/qt/window_module.h: the side of the program
// that loads the module.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "platform/qt/window_module.h"

namespace korvo {

namespace {

// The folder of the running program, with a trailing '/', or "".
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string program(path, static_cast<size_t>(n));
  return program.substr(0, program.rfind('/') + 1);
}

const WindowModule* Load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto entry = reinterpret_cast<const WindowModule* (*)()>(
      dlsym(handle, kWindowModuleEntry));
  if (entry != nullptr) return entry();
  dlclose(handle);
  return nullptr;
}

const WindowModule* Find() {
  std::string folder = ProgramFolder();
  if (folder.empty()) return nullptr;
  const WindowModule* module = Load(folder + kWindowModuleFile);
  if (module == nullptr) {
    module = Load(folder + KORVO_WINDOW_MODULE_FROM_PROGRAM + "/" +
                  kWindowModuleFile);
  }
  return module;
}

}  // namespace

const WindowModule* LoadWindowModule() {
  static const WindowModule* module = Find();
  return module;
}

}  // namespace korvo
