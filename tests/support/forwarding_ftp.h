// An FtpLibrary that forwards every call to another one. Tests derive from
// it to record calls or to inject a fault that a real server cannot be made
// to produce on demand, overriding only the calls concerned.
#ifndef KORVO_TESTS_SUPPORT_FORWARDING_FTP_H_
#define KORVO_TESTS_SUPPORT_FORWARDING_FTP_H_

#include <string>
#include <vector>

#include "ftp/client/ftp_library.h"

namespace korvo::testing {

class ForwardingFtp : public FtpLibrary {
 public:
  // `target` must outlive this object.
  explicit ForwardingFtp(FtpLibrary* target) : target_(target) {}

  int FtpInitializeA() override { return target_->FtpInitializeA(); }
  void FtpUninitialize() override { target_->FtpUninitialize(); }
  int FtpConnectA(const std::string& host, int port, const std::string& user,
                  const std::string& password, int timeout_seconds, int passive,
                  int reserved) override {
    return target_->FtpConnectA(host, port, user, password, timeout_seconds,
                                passive, reserved);
  }
  int FtpLoginA(int handle, const std::string& user,
                const std::string& password,
                const std::string& account) override {
    return target_->FtpLoginA(handle, user, password, account);
  }
  int FtpSetPassiveMode(int handle, int passive) override {
    return target_->FtpSetPassiveMode(handle, passive);
  }
  int FtpDisconnect(int handle) override {
    return target_->FtpDisconnect(handle);
  }
  int FtpSetFileType(int handle, int type) override {
    return target_->FtpSetFileType(handle, type);
  }
  int FtpGetFileSizeA(int handle, const std::string& name,
                      int64_t* size) override {
    return target_->FtpGetFileSizeA(handle, name, size);
  }
  int FtpOpenFileA(int handle, const std::string& name, FtpDirection direction,
                   int reserved) override {
    return target_->FtpOpenFileA(handle, name, direction, reserved);
  }
  int FtpRead(int handle, char* buffer, int size) override {
    return target_->FtpRead(handle, buffer, size);
  }
  int FtpReadPiece(int handle, FtpPiece* piece) override {
    return target_->FtpReadPiece(handle, piece);
  }
  int FtpEndOfFile(int handle) override {
    return target_->FtpEndOfFile(handle);
  }
  int FtpWrite(int handle, const char* buffer, int size) override {
    return target_->FtpWrite(handle, buffer, size);
  }
  int FtpWriteSpace(int handle, char** room) override {
    return target_->FtpWriteSpace(handle, room);
  }
  int FtpWriteTaken(int handle, int count) override {
    return target_->FtpWriteTaken(handle, count);
  }
  int FtpWriteDirect(int handle, const char* data, int size) override {
    return target_->FtpWriteDirect(handle, data, size);
  }
  int FtpCloseFile(int handle) override {
    return target_->FtpCloseFile(handle);
  }
  int FtpGetDirectoryA(int handle, std::string* directory) override {
    return target_->FtpGetDirectoryA(handle, directory);
  }
  int FtpChangeDirectoryA(int handle, const std::string& name) override {
    return target_->FtpChangeDirectoryA(handle, name);
  }
  int FtpCreateDirectoryA(int handle, const std::string& name) override {
    return target_->FtpCreateDirectoryA(handle, name);
  }
  int FtpRemoveDirectoryA(int handle, const std::string& name) override {
    return target_->FtpRemoveDirectoryA(handle, name);
  }
  int FtpDeleteFileA(int handle, const std::string& name) override {
    return target_->FtpDeleteFileA(handle, name);
  }
  int FtpRenameFileA(int handle, const std::string& old_name,
                     const std::string& new_name) override {
    return target_->FtpRenameFileA(handle, old_name, new_name);
  }
  int FtpGetLastError() override { return target_->FtpGetLastError(); }
  std::vector<std::string> FtpGetErrorNotes() override {
    return target_->FtpGetErrorNotes();
  }
  void SetNotificationHandler(std::function<void(int code)> handler) override {
    target_->SetNotificationHandler(std::move(handler));
  }

 protected:
  FtpLibrary* target_;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_FORWARDING_FTP_H_
