// The zip layer as a module of its own (korvo-zip.so), with libzip,
// libdeflate, zlib and OpenSSL's ciphers. The program loads it on the first
// archive call of a run that needs it, so that a run without archives never
// loads those libraries.
#ifndef KORVO_ARCHIVE_ZIP_ZIP_MODULE_H_
#define KORVO_ARCHIVE_ZIP_ZIP_MODULE_H_

#include <functional>

#include "archive/zip/zip_library.h"

namespace korvo {

// What the module provides; it stays loaded for the life of the process.
struct ZipModule {
  // Returns a new zip layer reporting to `window` (which must outlive it);
  // `close_down_pending` as LibzipLibrary's (libzip_library.h). The caller
  // deletes it.
  ZipLibrary* (*make_library)(ArchiveWindow* window,
                              std::function<bool()> close_down_pending);
};

// The one symbol the module exports: a function without arguments that
// returns its ZipModule.
inline constexpr char kZipModuleEntry[] = "korvo_zip_module";
inline constexpr char kZipModuleFile[] = "korvo-zip.so";

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ZIP_MODULE_H_
