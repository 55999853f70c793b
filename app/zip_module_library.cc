#include "app/zip_module_library.h"

#include <utility>

#include "app/module_notes.h"
#include "archive/zip/zip_module.h"
#include "platform/module_loader.h"

namespace korvo {

ZipModuleLibrary::ZipModuleLibrary(ArchiveWindow* window,
                                   std::function<bool()> close_down_pending)
    : window_(window), close_down_pending_(std::move(close_down_pending)) {}

ZipModuleLibrary::~ZipModuleLibrary() = default;

ZipLibrary* ZipModuleLibrary::Layer() {
  if (tried_) return layer_.get();
  tried_ = true;
  std::string error;
  auto entry = LoadModuleEntryAs<const ZipModule* (*)()>(
      kZipModuleFile, kZipModuleEntry, &error);
  if (entry == nullptr) {
    load_notes_ = ModuleNotes("zip", kZipModuleFile, error);
    return nullptr;
  }
  layer_.reset(entry()->make_library(window_, close_down_pending_));
  // What the run asked for before the module was there.
  if (zip_window_ != 0) layer_->LSZIP_INIT(zip_window_);
  if (unzip_window_ != 0) layer_->LSUZ_INIT(unzip_window_);
  return layer_.get();
}

int32_t ZipModuleLibrary::Missing() {
  notes_ = load_notes_;
  return kArchiveModuleMissing;
}

int32_t ZipModuleLibrary::LSZIP_INIT(int32_t handle) {
  if (handle == 0 || window_ == nullptr) return 0;
  zip_window_ = handle;
  return layer_ != nullptr ? layer_->LSZIP_INIT(handle) : 1;
}

int32_t ZipModuleLibrary::LSUZ_INIT(int32_t handle) {
  if (handle == 0 || window_ == nullptr) return 0;
  unzip_window_ = handle;
  return layer_ != nullptr ? layer_->LSUZ_INIT(handle) : 1;
}

int32_t ZipModuleLibrary::LSZIP_INCLUDE(const std::string& file_list) {
  return Set(&ZipLibrary::LSZIP_INCLUDE, file_list);
}

int32_t ZipModuleLibrary::LSZIP_PASSWORD(const std::string& password) {
  return Set(&ZipLibrary::LSZIP_PASSWORD, password);
}

int32_t ZipModuleLibrary::LSZIP_EXECUTE(const std::string& archive,
                                        int32_t action, int32_t level,
                                        int32_t flags) {
  return Execute(&ZipLibrary::LSZIP_EXECUTE, archive, action, level, flags);
}

int32_t ZipModuleLibrary::LSUZ_ZIPNAME(const std::string& archive) {
  return Set(&ZipLibrary::LSUZ_ZIPNAME, archive);
}

int32_t ZipModuleLibrary::LSUZ_EXTRACTTO(const std::string& directory) {
  return Set(&ZipLibrary::LSUZ_EXTRACTTO, directory);
}

int32_t ZipModuleLibrary::LSUZ_INCLUDE(const std::string& file_list) {
  return Set(&ZipLibrary::LSUZ_INCLUDE, file_list);
}

int32_t ZipModuleLibrary::LSUZ_PASSWORD(const std::string& password) {
  return Set(&ZipLibrary::LSUZ_PASSWORD, password);
}

int32_t ZipModuleLibrary::LSUZ_EXECUTE(int32_t action, int32_t flags) {
  return Execute(&ZipLibrary::LSUZ_EXECUTE, action, flags);
}

std::vector<std::string> ZipModuleLibrary::TakeNotes() {
  if (layer_ != nullptr) return layer_->TakeNotes();
  return std::exchange(notes_, {});
}

}  // namespace korvo
