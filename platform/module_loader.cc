#include "platform/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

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

// Opens `path` and finds `entry` in it; on failure appends why to `error`.
void* Open(const std::string& path, const char* entry, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* address = handle != nullptr ? dlsym(handle, entry) : nullptr;
  if (address != nullptr) return address;
  const char* why = dlerror();
  if (error != nullptr) {
    if (!error->empty()) error->append("\n");
    error->append(why != nullptr ? why : path + ": cannot be loaded");
  }
  if (handle != nullptr) dlclose(handle);
  return nullptr;
}

}  // namespace

void* LoadModuleEntry(const char* file, const char* entry, std::string* error) {
  if (error != nullptr) error->clear();
  std::string folder = ProgramFolder();
  if (folder.empty()) {
    if (error != nullptr) *error = "the program's folder is not known";
    return nullptr;
  }
  void* address = Open(folder + file, entry, error);
  if (address == nullptr) {
    address = Open(folder + KORVO_MODULE_FOLDER_FROM_PROGRAM + "/" + file,
                   entry, error);
  }
  if (address != nullptr && error != nullptr) error->clear();
  return address;
}

}  // namespace korvo
