#include "ftp/client/ftp_client.h"

#include <QCoreApplication>
#include <initializer_list>
#include <limits>
#include <optional>

#include "ftp/client/ftp_address.h"
#include "ftp/client/ftp_session.h"

namespace korvo {

FtpClient::FtpClient() : sessions_(calls_) {}

FtpClient::~FtpClient() { FtpUninitialize(); }

int FtpClient::FtpInitializeA() {
  if (QCoreApplication::instance() == nullptr) {
    calls_.set_last_error(kFtpErrorNotInitialized);
    return 0;
  }
  calls_.set_initialized(true);
  calls_.set_last_error(kFtpErrorNone);
  return 1;
}

void FtpClient::FtpUninitialize() {
  ClientCalls::Scope scope(calls_);
  sessions_.Clear([](FtpSession& session) { session.Quit(); });
  calls_.set_initialized(false);
}

int FtpClient::FtpConnectA(const std::string& host, int port,
                           const std::string& /*user*/,
                           const std::string& /*password*/, int timeout_seconds,
                           int passive, int /*reserved*/) {
  ClientCalls::Scope scope(calls_);
  if (!calls_.initialized()) {
    calls_.set_last_error(kFtpErrorNotInitialized);
    return -1;
  }
  if (!SafeNames({&host})) return -1;
  std::optional<FtpAddress> address = ParseFtpAddress(host, port);
  if (!address) {
    calls_.set_last_error(kFtpErrorConnectFailed);
    return -1;
  }
  auto session = std::make_unique<FtpSession>(
      timeout_seconds, passive != 0, [this](int code) { calls_.Notify(code); });
  if (calls_.Finish(session->Connect(*address)) != 0) return -1;
  return sessions_.Add(std::move(session));
}

int FtpClient::FtpLoginA(int handle, const std::string& user,
                         const std::string& password,
                         const std::string& account) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr || !SafeNames({&user, &password, &account})) return -1;
  return calls_.Finish(session->Login(user, password, account));
}

int FtpClient::FtpSetPassiveMode(int handle, int passive) {
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  session->SetPassive(passive != 0);
  calls_.set_last_error(kFtpErrorNone);
  return 0;
}

int FtpClient::FtpDisconnect(int handle) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  session->Quit();
  sessions_.Erase(handle);
  calls_.set_last_error(kFtpErrorNone);
  return 0;
}

int FtpClient::FtpSetFileType(int handle, int type) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr) return 0;
  return calls_.Finish(session->SetType(type)) == 0 ? 1 : 0;
}

int FtpClient::FtpGetFileSizeA(int handle, const std::string& name,
                               int64_t* size) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return calls_.Finish(session->FileSize(name, size));
}

int FtpClient::FtpOpenFileA(int handle, const std::string& name,
                            FtpDirection direction, int /*reserved*/) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return calls_.Finish(session->OpenFile(name, direction));
}

// A data call on the session `handle` names: `call(session, &failure)`
// returns a count, which is `failed` (0 for a download, -1 for an upload)
// when the call failed; the failure's code is then the last error.
template <typename Call>
int FtpClient::DataCall(int handle, int failed, Call call) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr) return failed;
  FtpStatus failure = FtpStatus::Ok();
  int64_t count = call(*session, &failure);
  if (count == failed) calls_.set_last_error(failure.code());
  return static_cast<int>(count);
}

int FtpClient::FtpRead(int handle, char* buffer, int size) {
  return DataCall(handle, 0, [&](FtpSession& session, FtpStatus* failure) {
    return session.Read(buffer, size, failure);
  });
}

int FtpClient::FtpReadPiece(int handle, FtpPiece* piece) {
  return DataCall(handle, 0, [&](FtpSession& session, FtpStatus* failure) {
    return session.ReadPiece(piece, failure);
  });
}

int FtpClient::FtpEndOfFile(int handle) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  return session != nullptr && session->EndOfFile() ? 1 : 0;
}

int FtpClient::FtpWrite(int handle, const char* buffer, int size) {
  return DataCall(handle, -1, [&](FtpSession& session, FtpStatus* failure) {
    return session.Write(buffer, size, failure);
  });
}

int FtpClient::FtpWriteSpace(int handle, char** room) {
  return DataCall(handle, -1, [&](FtpSession& session, FtpStatus* failure) {
    return session.WriteSpace(room, failure);
  });
}

int FtpClient::FtpWriteTaken(int handle, int count) {
  return DataCall(handle, -1, [&](FtpSession& session, FtpStatus* failure) {
    return session.WriteTaken(count, failure);
  });
}

int FtpClient::FtpWriteDirect(int handle, const char* data, int size) {
  return DataCall(handle, -1, [&](FtpSession& session, FtpStatus* failure) {
    return session.WriteDirect(data, size, failure);
  });
}

int FtpClient::FtpCloseFile(int handle) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->CloseFile());
}

int FtpClient::FtpGetDirectoryA(int handle, std::string* directory) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->CurrentDirectory(directory));
}

int FtpClient::FtpChangeDirectoryA(int handle, const std::string& name) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return calls_.Finish(session->Simple("CWD", name));
}

int FtpClient::FtpCreateDirectoryA(int handle, const std::string& name) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return calls_.Finish(session->Simple("MKD", name));
}

int FtpClient::FtpRemoveDirectoryA(int handle, const std::string& name) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return calls_.Finish(session->Simple("RMD", name));
}

int FtpClient::FtpDeleteFileA(int handle, const std::string& name) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr || !SafeNames({&name})) return -1;
  return calls_.Finish(session->Simple("DELE", name));
}

int FtpClient::FtpRenameFileA(int handle, const std::string& old_name,
                              const std::string& new_name) {
  ClientCalls::Scope scope(calls_);
  FtpSession* session = sessions_.Find(handle);
  if (session == nullptr || !SafeNames({&old_name, &new_name})) return -1;
  return calls_.Finish(session->Rename(old_name, new_name));
}

void FtpClient::SetNotificationHandler(std::function<void(int code)> handler) {
  calls_.SetHandler(std::move(handler));
}

bool FtpClient::SafeNames(std::initializer_list<const std::string*> names) {
  for (const std::string* name : names) {
    if (name->find_first_of("\r\n") != std::string::npos) {
      calls_.set_last_error(kFtpErrorBadName);
      return false;
    }
  }
  return true;
}

}  // namespace korvo
