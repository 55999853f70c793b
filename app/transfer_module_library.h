// The FTP library the program hands to its commands: the clients of the
// transfer module (ftp/client/transfer_module.h), loaded on the first call
// that needs them, so that a run without transfers never loads the
// module's libraries.
#ifndef KORVO_APP_TRANSFER_MODULE_LIBRARY_H_
#define KORVO_APP_TRANSFER_MODULE_LIBRARY_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftp/client/ftp_library.h"

namespace korvo {

class TransferModuleLibrary : public FtpLibrary {
 public:
  TransferModuleLibrary();
  ~TransferModuleLibrary() override;

  // Ready without loading the module: the module's library is started when
  // it loads. Returns 1.
  int FtpInitializeA() override;
  void FtpUninitialize() override;
  // Every call below loads the module when it has not been tried yet and
  // forwards to its library. Where the module cannot be loaded, each fails
  // as that call fails (-1, or 0 for FtpSetFileType, FtpRead, FtpReadPiece
  // and FtpEndOfFile) with kFtpErrorModuleMissing, and FtpGetErrorNotes
  // says why.
  int FtpConnectA(const std::string& host, int port, const std::string& user,
                  const std::string& password, int timeout_seconds, int passive,
                  int reserved) override;
  int FtpLoginA(int handle, const std::string& user,
                const std::string& password,
                const std::string& account) override;
  int FtpSetPassiveMode(int handle, int passive) override;
  int FtpDisconnect(int handle) override;
  int FtpSetFileType(int handle, int type) override;
  int FtpGetFileSizeA(int handle, const std::string& name,
                      int64_t* size) override;
  int FtpOpenFileA(int handle, const std::string& name, FtpDirection direction,
                   int reserved) override;
  int FtpRead(int handle, char* buffer, int size) override;
  int FtpReadPiece(int handle, FtpPiece* piece) override;
  int FtpEndOfFile(int handle) override;
  int FtpWrite(int handle, const char* buffer, int size) override;
  int FtpWriteSpace(int handle, char** room) override;
  int FtpWriteTaken(int handle, int count) override;
  int FtpWriteDirect(int handle, const char* data, int size) override;
  int FtpCloseFile(int handle) override;
  int FtpGetDirectoryA(int handle, std::string* directory) override;
  int FtpChangeDirectoryA(int handle, const std::string& name) override;
  int FtpCreateDirectoryA(int handle, const std::string& name) override;
  int FtpRemoveDirectoryA(int handle, const std::string& name) override;
  int FtpDeleteFileA(int handle, const std::string& name) override;
  int FtpRenameFileA(int handle, const std::string& old_name,
                     const std::string& new_name) override;
  int FtpGetLastError() override;
  std::vector<std::string> FtpGetErrorNotes() override;
  void SetNotificationHandler(std::function<void(int code)> handler) override;

 private:
  // The module's library, loaded on the first call; null when the module
  // cannot be loaded.
  FtpLibrary* Library();
  // Calls `call` on the module's library with `args`; returns `failure`
  // without it. A plain member call: the transfer calls pass through here
  // for every piece of a file.
  template <typename... Params, typename... Args>
  int Forward(int failure, int (FtpLibrary::*call)(Params...), Args&&... args) {
    FtpLibrary* library = Library();
    return library != nullptr ? (library->*call)(std::forward<Args>(args)...)
                              : failure;
  }

  std::unique_ptr<FtpLibrary> library_;
  bool tried_ = false;
  bool initialized_ = false;
  int own_error_ = kFtpErrorNone;
  std::vector<std::string> load_notes_;
  std::function<void(int code)> handler_;
};

}  // namespace korvo

#endif  // KORVO_APP_TRANSFER_MODULE_LIBRARY_H_
