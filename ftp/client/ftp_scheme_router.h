// The FTP library the program uses: one of two libraries per connection,
// chosen by the host name at connect time. A host written "sftp://host"
// goes to the SFTP library, every other host to the FTP library; every
// later call on the connection goes to the library that made it.
#ifndef KORVO_FTP_CLIENT_FTP_SCHEME_ROUTER_H_
#define KORVO_FTP_CLIENT_FTP_SCHEME_ROUTER_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ftp/client/ftp_library.h"

namespace korvo {

class FtpSchemeRouter : public FtpLibrary {
 public:
  // Neither library is owned; both must outlive the router.
  FtpSchemeRouter(FtpLibrary* ftp, FtpLibrary* sftp);

  // Starts both libraries: non-zero when both are ready.
  int FtpInitializeA() override;
  void FtpUninitialize() override;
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
  // The last error of the library that made the last call; 2 (bad handle)
  // or 1 (not started) after a call with a handle that is no connection.
  int FtpGetLastError() override;
  std::vector<std::string> FtpGetErrorNotes() override;
  void SetNotificationHandler(std::function<void(int code)> handler) override;

 private:
  struct Route {
    FtpLibrary* library;
    int handle;  // the library's own handle
  };

  // Calls `call` with the route of `handle`; returns `failure` when the
  // handle is no connection.
  int Forward(int handle, int failure,
              const std::function<int(FtpLibrary&, int)>& call);

  FtpLibrary* ftp_;
  FtpLibrary* sftp_;
  FtpLibrary* last_ = nullptr;  // the library of the last call, if any
  int own_error_ = kFtpErrorNone;
  bool initialized_ = false;
  int next_handle_ = 1;
  std::map<int, Route> routes_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_SCHEME_ROUTER_H_
