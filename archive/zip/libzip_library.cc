#include "archive/zip/libzip_library.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/zip/file_list.h"

namespace korvo {

LibzipLibrary::WindowSink::WindowSink(LibzipLibrary* library, int32_t handle)
    : library_(library),
      handle_(handle),
      info_message_(
          library->window_->RegisterWindowMessage(kArchiveInfoMessageName)),
      progress_message_(library->window_->RegisterWindowMessage(
          kArchiveProgressMessageName)) {}

void LibzipLibrary::WindowSink::Inform(std::string_view text) {
  char copy[kArchiveInfoTextWidth + 1];
  size_t length = std::min(text.size(), kArchiveInfoTextWidth);
  memcpy(copy, text.data(), length);
  copy[length] = '\0';
  library_->window_->SendWindowMessage(handle_, info_message_, 0,
                                       reinterpret_cast<intptr_t>(copy));
}

void LibzipLibrary::WindowSink::Progress(int32_t percent) {
  library_->window_->SendWindowMessage(handle_, progress_message_,
                                       static_cast<uintptr_t>(percent), 0);
}

void LibzipLibrary::WindowSink::Note(std::string_view line) {
  library_->notes_.emplace_back(line);
}

bool LibzipLibrary::WindowSink::Cancelled() {
  return library_->close_down_pending_ && library_->close_down_pending_();
}

LibzipLibrary::LibzipLibrary(ArchiveWindow* window,
                             std::function<bool()> close_down_pending)
    : window_(window), close_down_pending_(std::move(close_down_pending)) {}

std::vector<std::string> LibzipLibrary::TakeNotes() {
  return std::exchange(notes_, {});
}

int32_t LibzipLibrary::LSZIP_INIT(int32_t handle) {
  if (handle == 0 || window_ == nullptr) return 0;
  zip_window_ = handle;
  return 1;
}

int32_t LibzipLibrary::LSZIP_INCLUDE(const std::string& file_list) {
  zip_ = ZipRequest();
  zip_.items = SplitFileList(file_list);
  return zip_.items.empty() ? 0 : 1;
}

int32_t LibzipLibrary::LSZIP_PASSWORD(const std::string& password) {
  zip_.password = password;
  return 1;
}

int32_t LibzipLibrary::LSZIP_EXECUTE(const std::string& archive, int32_t action,
                                     int32_t level, int32_t flags) {
  ZipRequest request = std::move(zip_);
  zip_ = ZipRequest();
  notes_.clear();
  request.archive = archive;
  request.level = level;
  bool encrypt = (flags & kZipEncrypt) != 0;
  if (!encrypt) request.password.clear();
  if (zip_window_ == 0 || action != kZipAddOrReplace || archive.empty() ||
      request.items.empty() || (encrypt && request.password.empty())) {
    return kArchiveBadCall;
  }
  WindowSink sink(this, zip_window_);
  return WriteZipArchive(request, sink);
}

int32_t LibzipLibrary::LSUZ_INIT(int32_t handle) {
  if (handle == 0 || window_ == nullptr) return 0;
  unzip_window_ = handle;
  return 1;
}

int32_t LibzipLibrary::LSUZ_ZIPNAME(const std::string& archive) {
  unzip_ = UnzipRequest();
  unzip_.archive = archive;
  return archive.empty() ? 0 : 1;
}

int32_t LibzipLibrary::LSUZ_EXTRACTTO(const std::string& directory) {
  unzip_.destination = directory;
  return directory.empty() ? 0 : 1;
}

int32_t LibzipLibrary::LSUZ_INCLUDE(const std::string& file_list) {
  unzip_.patterns = SplitFileList(file_list);
  return unzip_.patterns.empty() ? 0 : 1;
}

int32_t LibzipLibrary::LSUZ_PASSWORD(const std::string& password) {
  unzip_.password = password;
  return 1;
}

int32_t LibzipLibrary::LSUZ_EXECUTE(int32_t action, int32_t flags) {
  UnzipRequest request = std::move(unzip_);
  unzip_ = UnzipRequest();
  notes_.clear();
  request.overwrite = (flags & kUnzipOverwrite) != 0;
  request.junk_paths = (flags & kUnzipJunkPaths) != 0;
  if (unzip_window_ == 0 || action != kUnzipExtract ||
      request.archive.empty()) {
    return kArchiveBadCall;
  }
  if (request.patterns.empty()) request.patterns = {"*.*"};
  WindowSink sink(this, unzip_window_);
  return ExtractZipArchive(request, sink);
}

}  // namespace korvo
