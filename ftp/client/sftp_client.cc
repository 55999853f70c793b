#include "ftp/client/sftp_client.h"

#include <libssh2.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "ftp/client/sftp_address.h"
#include "ftp/client/sftp_session.h"

namespace korvo {

class SftpClient::CallScope {
 public:
  explicit CallScope(SftpClient& client) : client_(client) {
    ++client_.call_depth_;
  }
  ~CallScope() { --client_.call_depth_; }

 private:
  SftpClient& client_;
};

SftpClient::SftpClient() : deferred_(std::make_unique<QObject>()) {}

SftpClient::~SftpClient() { FtpUninitialize(); }

int SftpClient::FtpInitializeA() {
  if (QCoreApplication::instance() == nullptr || libssh2_init(0) != 0) {
    last_error_ = kFtpErrorNotInitialized;
    return 0;
  }
  initialized_ = true;
  last_error_ = kFtpErrorNone;
  return 1;
}

void SftpClient::FtpUninitialize() {
  CallScope scope(*this);
  sessions_.clear();  // each session quits as it goes
  if (initialized_) libssh2_exit();
  initialized_ = false;
}

int SftpClient::FtpConnectA(const std::string& host, int port,
                            const std::string& /*user*/,
                            const std::string& /*password*/,
                            int timeout_seconds, int /*passive*/,
                            int /*reserved*/) {
  CallScope scope(*this);
  notes_.clear();
  if (!initialized_) {
    last_error_ = kFtpErrorNotInitialized;
    return -1;
  }
  std::string name = IsSftpAddress(host) ? SftpHostName(host) : host;
  auto session = std::make_unique<SftpSession>(
      timeout_seconds, [this](int code) { Notify(code); });
  if (Finish(session->Connect(name, port > 0 ? port : kSftpDefaultPort)) != 0)
    return -1;
  int handle = next_handle_++;
  sessions_.emplace(handle, std::move(session));
  return handle;
}

int SftpClient::FtpLoginA(int handle, const std::string& user,
                          const std::string& password,
                          const std::string& /*account*/) {
  CallScope scope(*this);
  notes_.clear();
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->Login(user, password, &notes_));
}

int SftpClient::FtpSetPassiveMode(int handle, int /*passive*/) {
  if (Find(handle) == nullptr) return -1;
  last_error_ = kFtpErrorNone;
  return 0;
}

int SftpClient::FtpDisconnect(int handle) {
  CallScope scope(*this);
  if (Find(handle) == nullptr) return -1;
  sessions_.erase(handle);  // the session quits as it goes
  last_error_ = kFtpErrorNone;
  return 0;
}

int SftpClient::FtpSetFileType(int handle, int type) {
  if (Find(handle) == nullptr) return 0;
  last_error_ = type == 3 ? kFtpErrorNone : kFtpErrorUnsupported;
  return type == 3 ? 1 : 0;
}

int SftpClient::FtpGetFileSizeA(int handle, const std::string& name,
                                int64_t* size) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->FileSize(name, size));
}

int SftpClient::FtpOpenFileA(int handle, const std::string& name,
                             FtpDirection direction, int /*reserved*/) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->OpenFile(name, direction));
}

int SftpClient::FtpRead(int handle, char* buffer, int size) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return 0;
  SftpStatus failure = SftpStatus::Ok();
  int64_t count = session->Read(buffer, size, &failure);
  if (count == 0) last_error_ = failure.code();
  return static_cast<int>(count);
}

int SftpClient::FtpEndOfFile(int handle) {
  SftpSession* session = Find(handle);
  return session != nullptr && session->EndOfFile() ? 1 : 0;
}

int SftpClient::FtpWrite(int handle, const char* buffer, int size) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  SftpStatus failure = SftpStatus::Ok();
  int64_t count = session->Write(buffer, size, &failure);
  last_error_ = count < 0 ? failure.code() : kFtpErrorNone;
  return static_cast<int>(count);
}

int SftpClient::FtpCloseFile(int handle) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->CloseFile());
}

int SftpClient::FtpGetDirectoryA(int handle, std::string* directory) {
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->CurrentDirectory(directory));
}

int SftpClient::FtpChangeDirectoryA(int handle, const std::string& name) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->ChangeDirectory(name));
}

int SftpClient::FtpCreateDirectoryA(int handle, const std::string& name) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->MakeDirectory(name));
}

int SftpClient::FtpRemoveDirectoryA(int handle, const std::string& name) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->RemoveDirectory(name));
}

int SftpClient::FtpDeleteFileA(int handle, const std::string& name) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->DeleteFile(name));
}

int SftpClient::FtpRenameFileA(int handle, const std::string& old_name,
                               const std::string& new_name) {
  CallScope scope(*this);
  SftpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->Rename(old_name, new_name));
}

void SftpClient::SetNotificationHandler(std::function<void(int code)> handler) {
  handler_ = std::move(handler);
}

SftpSession* SftpClient::Find(int handle) {
  auto it = sessions_.find(handle);
  if (it == sessions_.end()) {
    last_error_ = initialized_ ? kFtpErrorBadHandle : kFtpErrorNotInitialized;
    return nullptr;
  }
  return it->second.get();
}

int SftpClient::Finish(const SftpStatus& status) {
  last_error_ = status.code();
  return status.ok() ? 0 : -1;
}

void SftpClient::Notify(int code) {
  if (!handler_) return;
  if (call_depth_ == 0) {
    handler_(code);
    return;
  }
  QTimer::singleShot(0, deferred_.get(), [this, code] { Notify(code); });
}

}  // namespace korvo
