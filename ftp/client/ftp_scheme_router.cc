#include "ftp/client/ftp_scheme_router.h"

#include "ftp/client/sftp_address.h"

namespace korvo {

FtpSchemeRouter::FtpSchemeRouter(FtpLibrary* ftp, FtpLibrary* sftp)
    : ftp_(ftp), sftp_(sftp) {}

int FtpSchemeRouter::FtpInitializeA() {
  int ftp_ready = ftp_->FtpInitializeA();
  last_ = ftp_;
  if (ftp_ready == 0) return 0;
  int sftp_ready = sftp_->FtpInitializeA();
  last_ = sftp_;
  initialized_ = sftp_ready != 0;
  return sftp_ready;
}

void FtpSchemeRouter::FtpUninitialize() {
  ftp_->FtpUninitialize();
  sftp_->FtpUninitialize();
  routes_.clear();
  initialized_ = false;
}

int FtpSchemeRouter::FtpConnectA(const std::string& host, int port,
                                 const std::string& user,
                                 const std::string& password,
                                 int timeout_seconds, int passive,
                                 int reserved) {
  FtpLibrary* library = IsSftpAddress(host) ? sftp_ : ftp_;
  last_ = library;
  int handle = library->FtpConnectA(host, port, user, password, timeout_seconds,
                                    passive, reserved);
  if (handle == -1) return -1;
  int own = next_handle_++;
  routes_[own] = Route{library, handle};
  return own;
}

int FtpSchemeRouter::FtpLoginA(int handle, const std::string& user,
                               const std::string& password,
                               const std::string& account) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpLoginA(inner, user, password, account);
  });
}

int FtpSchemeRouter::FtpSetPassiveMode(int handle, int passive) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpSetPassiveMode(inner, passive);
  });
}

int FtpSchemeRouter::FtpDisconnect(int handle) {
  int result = Forward(handle, -1, [](FtpLibrary& library, int inner) {
    return library.FtpDisconnect(inner);
  });
  routes_.erase(handle);
  return result;
}

int FtpSchemeRouter::FtpSetFileType(int handle, int type) {
  return Forward(handle, 0, [&](FtpLibrary& library, int inner) {
    return library.FtpSetFileType(inner, type);
  });
}

int FtpSchemeRouter::FtpGetFileSizeA(int handle, const std::string& name,
                                     int64_t* size) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpGetFileSizeA(inner, name, size);
  });
}

int FtpSchemeRouter::FtpOpenFileA(int handle, const std::string& name,
                                  FtpDirection direction, int reserved) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpOpenFileA(inner, name, direction, reserved);
  });
}

int FtpSchemeRouter::FtpRead(int handle, char* buffer, int size) {
  return Forward(handle, 0, [&](FtpLibrary& library, int inner) {
    return library.FtpRead(inner, buffer, size);
  });
}

int FtpSchemeRouter::FtpReadPiece(int handle, FtpPiece* piece) {
  return Forward(handle, 0, [&](FtpLibrary& library, int inner) {
    return library.FtpReadPiece(inner, piece);
  });
}

int FtpSchemeRouter::FtpEndOfFile(int handle) {
  return Forward(handle, 0, [](FtpLibrary& library, int inner) {
    return library.FtpEndOfFile(inner);
  });
}

int FtpSchemeRouter::FtpWrite(int handle, const char* buffer, int size) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpWrite(inner, buffer, size);
  });
}

int FtpSchemeRouter::FtpWriteSpace(int handle, char** room) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpWriteSpace(inner, room);
  });
}

int FtpSchemeRouter::FtpWriteTaken(int handle, int count) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpWriteTaken(inner, count);
  });
}

int FtpSchemeRouter::FtpWriteDirect(int handle, const char* data, int size) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpWriteDirect(inner, data, size);
  });
}

int FtpSchemeRouter::FtpCloseFile(int handle) {
  return Forward(handle, -1, [](FtpLibrary& library, int inner) {
    return library.FtpCloseFile(inner);
  });
}

int FtpSchemeRouter::FtpGetDirectoryA(int handle, std::string* directory) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpGetDirectoryA(inner, directory);
  });
}

int FtpSchemeRouter::FtpChangeDirectoryA(int handle, const std::string& name) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpChangeDirectoryA(inner, name);
  });
}

int FtpSchemeRouter::FtpCreateDirectoryA(int handle, const std::string& name) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpCreateDirectoryA(inner, name);
  });
}

int FtpSchemeRouter::FtpRemoveDirectoryA(int handle, const std::string& name) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpRemoveDirectoryA(inner, name);
  });
}

int FtpSchemeRouter::FtpDeleteFileA(int handle, const std::string& name) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpDeleteFileA(inner, name);
  });
}

int FtpSchemeRouter::FtpRenameFileA(int handle, const std::string& old_name,
                                    const std::string& new_name) {
  return Forward(handle, -1, [&](FtpLibrary& library, int inner) {
    return library.FtpRenameFileA(inner, old_name, new_name);
  });
}

int FtpSchemeRouter::FtpGetLastError() {
  return last_ != nullptr ? last_->FtpGetLastError() : own_error_;
}

std::vector<std::string> FtpSchemeRouter::FtpGetErrorNotes() {
  return last_ != nullptr ? last_->FtpGetErrorNotes()
                          : std::vector<std::string>();
}

void FtpSchemeRouter::SetNotificationHandler(
    std::function<void(int code)> handler) {
  ftp_->SetNotificationHandler(handler);
  sftp_->SetNotificationHandler(std::move(handler));
}

int FtpSchemeRouter::Forward(int handle, int failure,
                             const std::function<int(FtpLibrary&, int)>& call) {
  auto it = routes_.find(handle);
  if (it == routes_.end()) {
    last_ = nullptr;
    own_error_ = initialized_ ? kFtpErrorBadHandle : kFtpErrorNotInitialized;
    return failure;
  }
  last_ = it->second.library;
  return call(*last_, it->second.handle);
}

}  // namespace korvo
