// Loads the program's optional modules: shared objects beside the program,
// each exporting one entry function, opened with dlopen the first time a
// run needs what they hold. A run that needs none of them loads none of
// their libraries, which keeps the start-up of every other run short.
#ifndef KORVO_PLATFORM_MODULE_LOADER_H_
#define KORVO_PLATFORM_MODULE_LOADER_H_

#include <string>

namespace korvo {

// Loads module `file` (a file name such as "korvo-zip.so") from the
// program's own folder (a build tree), else from the folder modules are
// installed in, relative to the program, and returns the address of its
// exported function `entry`. Returns null when neither folder holds a
// module that loads and exports `entry`; then `*error` (when given)
// receives why, one line per folder tried. A loaded module stays loaded for
// the life of the process.
void* LoadModuleEntry(const char* file, const char* entry, std::string* error);

// LoadModuleEntry with the entry's own function type `Entry`.
template <typename Entry>
Entry LoadModuleEntryAs(const char* file, const char* entry,
                        std::string* error) {
  return reinterpret_cast<Entry>(LoadModuleEntry(file, entry, error));
}

}  // namespace korvo

#endif  // KORVO_PLATFORM_MODULE_LOADER_H_
