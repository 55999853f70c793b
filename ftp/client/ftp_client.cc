#include "ftp/client/ftp_client.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <initializer_list>
#include <limits>
#include <optional>

#include "ftp/client/ftp_address.h"
#include "ftp/client/ftp_session.h"

namespace korvo {

class FtpClient::CallScope {
 public:
  explicit CallScope(FtpClient& client) : client_(client) {
    ++client_.call_depth_;
  }
  ~CallScope() { --client_.call_depth_; }

 private:
  FtpClient& client_;
};

FtpClient::FtpClient() : deferred_(std::make_unique<QObject>()) {}

FtpClient::~FtpClient() { FtpUninitialize(); }

int FtpClient::FtpInitializeA() {
  if (QCoreApplication::instance() == nullptr) {
    last_error_ = kFtpErrorNotInitialized;
    return 0;
  }
  initialized_ = true;
  last_error_ = kFtpErrorNone;
  return 1;
}

void FtpClient::FtpUninitialize() {
  CallScope scope(*this);
  for (auto& [handle, session] : sessions_) session->Quit();
  sessions_.clear();
  initialized_ = false;
}

int FtpClient::FtpConnectA(const std::string& host, int port,
                           const std::string& /*user*/,
                           const std::string& /*password*/, int timeout_seconds,
                           int passive, int /*reserved*/) {
  CallScope scope(*this);
  if (!initialized_) {
    last_error_ = kFtpErrorNotInitialized;
    return -1;
  }
  if (!SafeNames({&host})) return -1;
  std::optional<FtpAddress> address = ParseFtpAddress(host, port);
  if (!address) {
    last_error_ = kFtpErrorConnectFailed;
    return -1;
  }
  auto session = std::make_unique<FtpSession>(
      timeout_seconds, passive != 0, [this](int code) { Notify(code); });
  if (Finish(session->Connect(*address)) != 0) return -1;
  int handle = next_handle_++;
  sessions_.emplace(handle, std::move(session));
  return handle;
}

int FtpClient::FtpLoginA(int handle, const std::string& user,
                         const std::string& password,
                         const std::string& account) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr || !SafeNames({&user, &password, &account})) return -1;
  return Finish(session->Login(user, password, account));
}

int FtpClient::FtpSetPassiveMode(int handle, int passive) {
  FtpSession* session = Find(handle);
  if (session == nullptr) return -1;
  session->SetPassive(passive != 0);
  last_error_ = kFtpErrorNone;
  return 0;
}

int FtpClient::FtpDisconnect(int handle) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr) return -1;
  session->Quit();
  sessions_.erase(handle);
  last_error_ = kFtpErrorNone;
  return 0;
}

int FtpClient::FtpSetFileType(int handle, int type) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr) return 0;
  return Finish(session->SetType(type)) == 0 ? 1 : 0;
}

int FtpClient::FtpGetFileSizeA(int handle, const std::string& name,
                               int64_t* size) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return Finish(session->FileSize(name, size));
}

int FtpClient::FtpOpenFileA(int handle, const std::string& name,
                            FtpDirection direction, int /*reserved*/) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return Finish(session->OpenFile(name, direction));
}

int FtpClient::FtpRead(int handle, char* buffer, int size) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr) return 0;
  FtpStatus failure = FtpStatus::Ok();
  int64_t count = session->Read(buffer, size, &failure);
  if (count == 0) last_error_ = failure.code();
  return static_cast<int>(count);
}

int FtpClient::FtpEndOfFile(int handle) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  return session != nullptr && session->EndOfFile() ? 1 : 0;
}

int FtpClient::FtpWrite(int handle, const char* buffer, int size) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr) return -1;
  FtpStatus failure = FtpStatus::Ok();
  int64_t count = session->Write(buffer, size, &failure);
  if (count < 0) last_error_ = failure.code();
  return static_cast<int>(count);
}

int FtpClient::FtpCloseFile(int handle) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->CloseFile());
}

int FtpClient::FtpGetDirectoryA(int handle, std::string* directory) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr) return -1;
  return Finish(session->CurrentDirectory(directory));
}

int FtpClient::FtpChangeDirectoryA(int handle, const std::string& name) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return Finish(session->Simple("CWD", name));
}

int FtpClient::FtpCreateDirectoryA(int handle, const std::string& name) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return Finish(session->Simple("MKD", name));
}

int FtpClient::FtpRemoveDirectoryA(int handle, const std::string& name) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return Finish(session->Simple("RMD", name));
}

int FtpClient::FtpDeleteFileA(int handle, const std::string& name) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return Finish(session->Simple("DELE", name));
}

int FtpClient::FtpRenameFileA(int handle, const std::string& old_name,
                              const std::string& new_name) {
  CallScope scope(*this);
  FtpSession* session = Find(handle);
  if (session == nullptr || !SafeNames({&old_name, &new_name})) return -1;
  return Finish(session->Rename(old_name, new_name));
}

void FtpClient::SetNotificationHandler(std::function<void(int code)> handler) {
  handler_ = std::move(handler);
}

FtpSession* FtpClient::Find(int handle) {
  auto it = sessions_.find(handle);
  if (it == sessions_.end()) {
    last_error_ = initialized_ ? kFtpErrorBadHandle : kFtpErrorNotInitialized;
    return nullptr;
  }
  return it->second.get();
}

int FtpClient::Finish(const FtpStatus& status) {
  last_error_ = status.code();
  return status.ok() ? 0 : -1;
}

bool FtpClient::SafeNames(std::initializer_list<const std::string*> names) {
  for (const std::string* name : names) {
    if (name->find_first_of("\r\n") != std::string::npos) {
      last_error_ = kFtpErrorBadName;
      return false;
    }
  }
  return true;
}

void FtpClient::Notify(int code) {
  if (!handler_) return;
  if (call_depth_ == 0) {
    handler_(code);
    return;
  }
  QTimer::singleShot(0, deferred_.get(), [this, code] { Notify(code); });
}

}  // namespace korvo
