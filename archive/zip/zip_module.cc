// The entry of korvo-zip.so: the zip layer over libzip.
#include "archive/zip/zip_module.h"

#include <utility>

#include "archive/zip/libzip_library.h"

namespace korvo {

namespace {

ZipLibrary* MakeLibrary(ArchiveWindow* window,
                        std::function<bool()> close_down_pending) {
  return new LibzipLibrary(window, std::move(close_down_pending));
}

constexpr ZipModule kModule = {MakeLibrary};

}  // namespace

}  // namespace korvo

extern "C" __attribute__((visibility("default"))) const korvo::ZipModule*
korvo_zip_module() {
  return &korvo::kModule;
}
