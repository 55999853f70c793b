// The zip layer over libzip: keeps the settings of one command and runs the
// archive writer or extractor on execute, reporting to the window.
#ifndef KORVO_ARCHIVE_ZIP_LIBZIP_LIBRARY_H_
#define KORVO_ARCHIVE_ZIP_LIBZIP_LIBRARY_H_

#include <functional>
#include <string>
#include <vector>

#include "archive/zip/archive_progress.h"
#include "archive/zip/zip_extractor.h"
#include "archive/zip/zip_library.h"
#include "archive/zip/zip_writer.h"

namespace korvo {

class LibzipLibrary : public ZipLibrary {
 public:
  // `window` receives the messages and must outlive the library.
  // `close_down_pending`, when given, is asked while an execute call runs;
  // once it answers true the call stops, removes what it was writing and
  // returns kArchiveCancelled.
  explicit LibzipLibrary(ArchiveWindow* window,
                         std::function<bool()> close_down_pending = {});

  int32_t LSZIP_INIT(int32_t handle) override;
  int32_t LSZIP_INCLUDE(const std::string& file_list) override;
  int32_t LSZIP_PASSWORD(const std::string& password) override;
  int32_t LSZIP_EXECUTE(const std::string& archive, int32_t action,
                        int32_t level, int32_t flags) override;

  int32_t LSUZ_INIT(int32_t handle) override;
  int32_t LSUZ_ZIPNAME(const std::string& archive) override;
  int32_t LSUZ_EXTRACTTO(const std::string& directory) override;
  int32_t LSUZ_INCLUDE(const std::string& file_list) override;
  int32_t LSUZ_PASSWORD(const std::string& password) override;
  int32_t LSUZ_EXECUTE(int32_t action, int32_t flags) override;
  std::vector<std::string> TakeNotes() override;

 private:
  // Sends the layer's messages to one window and keeps its notes.
  class WindowSink : public ArchiveProgressSink {
   public:
    WindowSink(LibzipLibrary* library, int32_t handle);
    void Inform(std::string_view text) override;
    void Progress(int32_t percent) override;
    void Note(std::string_view line) override;
    bool Cancelled() override;

   private:
    LibzipLibrary* library_;
    int32_t handle_;
    uint32_t info_message_;
    uint32_t progress_message_;
  };

  ArchiveWindow* window_;
  std::function<bool()> close_down_pending_;
  std::vector<std::string> notes_;
  int32_t zip_window_ = 0;
  int32_t unzip_window_ = 0;
  ZipRequest zip_;
  UnzipRequest unzip_;
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_LIBZIP_LIBRARY_H_
