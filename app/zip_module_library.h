// The zip layer the program hands to its commands: the layer of the zip
// module (archive/zip/zip_module.h), loaded on the first call that needs
// it, so that a run without archives never loads the module's libraries.
#ifndef KORVO_APP_ZIP_MODULE_LIBRARY_H_
#define KORVO_APP_ZIP_MODULE_LIBRARY_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/zip/zip_library.h"

namespace korvo {

class ZipModuleLibrary : public ZipLibrary {
 public:
  // As LibzipLibrary's constructor (archive/zip/libzip_library.h).
  explicit ZipModuleLibrary(ArchiveWindow* window,
                            std::function<bool()> close_down_pending = {});
  ~ZipModuleLibrary() override;

  // The init calls answer without loading the module (1, or 0 when the
  // handle is 0) and are repeated to the layer when it loads.
  int32_t LSZIP_INIT(int32_t handle) override;
  int32_t LSUZ_INIT(int32_t handle) override;
  // Every call below loads the module when it has not been tried yet and
  // forwards to its layer. Where the module cannot be loaded, the setting
  // calls return 1 and the execute calls kArchiveModuleMissing, and
  // TakeNotes then says why.
  int32_t LSZIP_INCLUDE(const std::string& file_list) override;
  int32_t LSZIP_PASSWORD(const std::string& password) override;
  int32_t LSZIP_EXECUTE(const std::string& archive, int32_t action,
                        int32_t level, int32_t flags) override;
  int32_t LSUZ_ZIPNAME(const std::string& archive) override;
  int32_t LSUZ_EXTRACTTO(const std::string& directory) override;
  int32_t LSUZ_INCLUDE(const std::string& file_list) override;
  int32_t LSUZ_PASSWORD(const std::string& password) override;
  int32_t LSUZ_EXECUTE(int32_t action, int32_t flags) override;
  std::vector<std::string> TakeNotes() override;

 private:
  // The module's layer, loaded on the first call; null when the module
  // cannot be loaded.
  ZipLibrary* Layer();
  // Calls `call` on the module's layer with `args`; returns 1 without it.
  template <typename... Params, typename... Args>
  int32_t Set(int32_t (ZipLibrary::*call)(Params...), Args&&... args) {
    ZipLibrary* layer = Layer();
    return layer != nullptr ? (layer->*call)(std::forward<Args>(args)...) : 1;
  }
  // Calls `call` on the module's layer with `args`; without it returns
  // Missing().
  template <typename... Params, typename... Args>
  int32_t Execute(int32_t (ZipLibrary::*call)(Params...), Args&&... args) {
    ZipLibrary* layer = Layer();
    return layer != nullptr ? (layer->*call)(std::forward<Args>(args)...)
                            : Missing();
  }
  // Keeps the reason the module could not be loaded for TakeNotes and
  // returns kArchiveModuleMissing.
  int32_t Missing();

  ArchiveWindow* window_;
  std::function<bool()> close_down_pending_;
  std::unique_ptr<ZipLibrary> layer_;
  bool tried_ = false;
  int32_t zip_window_ = 0;
  int32_t unzip_window_ = 0;
  std::vector<std::string> load_notes_;
  std::vector<std::string> notes_;
};

}  // namespace korvo

#endif  // KORVO_APP_ZIP_MODULE_LIBRARY_H_
