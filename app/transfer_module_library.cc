#include "app/transfer_module_library.h"

#include <utility>

#include "app/module_notes.h"
#include "ftp/client/transfer_module.h"
#include "platform/module_loader.h"

namespace korvo {

TransferModuleLibrary::TransferModuleLibrary() = default;

// The module's library goes first: its clients end their sessions.
TransferModuleLibrary::~TransferModuleLibrary() { library_.reset(); }

FtpLibrary* TransferModuleLibrary::Library() {
  if (tried_) return library_.get();
  tried_ = true;
  std::string error;
  auto entry = LoadModuleEntryAs<const TransferModule* (*)()>(
      kTransferModuleFile, kTransferModuleEntry, &error);
  if (entry == nullptr) {
    own_error_ = kFtpErrorModuleMissing;
    load_notes_ = ModuleNotes("transfer", kTransferModuleFile, error);
    return nullptr;
  }
  library_.reset(entry()->make_library());
  // What the run asked for before the module was there.
  if (initialized_) library_->FtpInitializeA();
  if (handler_) library_->SetNotificationHandler(handler_);
  return library_.get();
}

int TransferModuleLibrary::FtpInitializeA() {
  initialized_ = true;
  if (library_ != nullptr) return library_->FtpInitializeA();
  return 1;
}

void TransferModuleLibrary::FtpUninitialize() {
  initialized_ = false;
  if (library_ != nullptr) library_->FtpUninitialize();
}

int TransferModuleLibrary::FtpConnectA(const std::string& host, int port,
                                       const std::string& user,
                                       const std::string& password,
                                       int timeout_seconds, int passive,
                                       int reserved) {
  return Forward(-1, &FtpLibrary::FtpConnectA, host, port, user, password,
                 timeout_seconds, passive, reserved);
}

int TransferModuleLibrary::FtpLoginA(int handle, const std::string& user,
                                     const std::string& password,
                                     const std::string& account) {
  return Forward(-1, &FtpLibrary::FtpLoginA, handle, user, password, account);
}

int TransferModuleLibrary::FtpSetPassiveMode(int handle, int passive) {
  return Forward(-1, &FtpLibrary::FtpSetPassiveMode, handle, passive);
}

int TransferModuleLibrary::FtpDisconnect(int handle) {
  return Forward(-1, &FtpLibrary::FtpDisconnect, handle);
}

int TransferModuleLibrary::FtpSetFileType(int handle, int type) {
  return Forward(0, &FtpLibrary::FtpSetFileType, handle, type);
}

int TransferModuleLibrary::FtpGetFileSizeA(int handle, const std::string& name,
                                           int64_t* size) {
  return Forward(-1, &FtpLibrary::FtpGetFileSizeA, handle, name, size);
}

int TransferModuleLibrary::FtpOpenFileA(int handle, const std::string& name,
                                        FtpDirection direction, int reserved) {
  return Forward(-1, &FtpLibrary::FtpOpenFileA, handle, name, direction,
                 reserved);
}

int TransferModuleLibrary::FtpRead(int handle, char* buffer, int size) {
  return Forward(0, &FtpLibrary::FtpRead, handle, buffer, size);
}

int TransferModuleLibrary::FtpReadPiece(int handle, FtpPiece* piece) {
  return Forward(0, &FtpLibrary::FtpReadPiece, handle, piece);
}

int TransferModuleLibrary::FtpEndOfFile(int handle) {
  return Forward(0, &FtpLibrary::FtpEndOfFile, handle);
}

int TransferModuleLibrary::FtpWrite(int handle, const char* buffer, int size) {
  return Forward(-1, &FtpLibrary::FtpWrite, handle, buffer, size);
}

int TransferModuleLibrary::FtpWriteSpace(int handle, char** room) {
  return Forward(-1, &FtpLibrary::FtpWriteSpace, handle, room);
}

int TransferModuleLibrary::FtpWriteTaken(int handle, int count) {
  return Forward(-1, &FtpLibrary::FtpWriteTaken, handle, count);
}

int TransferModuleLibrary::FtpWriteDirect(int handle, const char* data,
                                          int size) {
  return Forward(-1, &FtpLibrary::FtpWriteDirect, handle, data, size);
}

int TransferModuleLibrary::FtpCloseFile(int handle) {
  return Forward(-1, &FtpLibrary::FtpCloseFile, handle);
}

int TransferModuleLibrary::FtpGetDirectoryA(int handle,
                                            std::string* directory) {
  return Forward(-1, &FtpLibrary::FtpGetDirectoryA, handle, directory);
}

int TransferModuleLibrary::FtpChangeDirectoryA(int handle,
                                               const std::string& name) {
  return Forward(-1, &FtpLibrary::FtpChangeDirectoryA, handle, name);
}

int TransferModuleLibrary::FtpCreateDirectoryA(int handle,
                                               const std::string& name) {
  return Forward(-1, &FtpLibrary::FtpCreateDirectoryA, handle, name);
}

int TransferModuleLibrary::FtpRemoveDirectoryA(int handle,
                                               const std::string& name) {
  return Forward(-1, &FtpLibrary::FtpRemoveDirectoryA, handle, name);
}

int TransferModuleLibrary::FtpDeleteFileA(int handle, const std::string& name) {
  return Forward(-1, &FtpLibrary::FtpDeleteFileA, handle, name);
}

int TransferModuleLibrary::FtpRenameFileA(int handle,
                                          const std::string& old_name,
                                          const std::string& new_name) {
  return Forward(-1, &FtpLibrary::FtpRenameFileA, handle, old_name, new_name);
}

int TransferModuleLibrary::FtpGetLastError() {
  return library_ != nullptr ? library_->FtpGetLastError() : own_error_;
}

std::vector<std::string> TransferModuleLibrary::FtpGetErrorNotes() {
  return library_ != nullptr ? library_->FtpGetErrorNotes() : load_notes_;
}

void TransferModuleLibrary::SetNotificationHandler(
    std::function<void(int code)> handler) {
  handler_ = std::move(handler);
  if (library_ != nullptr) library_->SetNotificationHandler(handler_);
}

}  // namespace korvo
