#include "ftp/client/sftp_client.h"

#include <libssh2.h>

#include <QCoreApplication>

#include "ftp/client/sftp_address.h"
#include "ftp/client/sftp_session.h"

namespace korvo {

SftpClient::SftpClient() : sessions_(calls_) {}

SftpClient::~SftpClient() { FtpUninitialize(); }

int SftpClient::FtpInitializeA() {
  if (QCoreApplication::instance() == nullptr || libssh2_init(0) != 0) {
    calls_.set_last_error(kFtpErrorNotInitialized);
    return 0;
  }
  calls_.set_initialized(true);
  calls_.set_last_error(kFtpErrorNone);
  return 1;
}

void SftpClient::FtpUninitialize() {
  ClientCalls::Scope scope(calls_);
  sessions_.Clear();  // each session quits as it goes
  if (calls_.initialized()) libssh2_exit();
  calls_.set_initialized(false);
}

int SftpClient::FtpConnectA(const std::string& host, int port,
                            const std::string& /*user*/,
                            const std::string& /*password*/,
                            int timeout_seconds, int /*passive*/,
                            int /*reserved*/) {
  ClientCalls::Scope scope(calls_);
  notes_.clear();
  if (!calls_.initialized()) {
    calls_.set_last_error(kFtpErrorNotInitialized);
    return -1;
  }
  std::string name = IsSftpAddress(host) ? SftpHostName(host) : host;
  auto session = std::make_unique<SftpSession>(
      timeout_seconds, [this](int code) { calls_.Notify(code); });
  if (calls_.Finish(
          session->Connect(name, port > 0 ? port : kSftpDefaultPort)) != 0)
    return -1;
  return sessions_.Add(std::move(session));
}

int SftpClient::FtpLoginA(int handle, const std::string& user,
                          const std::string& password,
                          const std::string& /*account*/) {
  ClientCalls::Scope scope(calls_);
  notes_.clear();
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->Login(user, password, &notes_));
}

int SftpClient::FtpSetPassiveMode(int handle, int /*passive*/) {
  if (sessions_.Find(handle) == nullptr) return -1;
  calls_.set_last_error(kFtpErrorNone);
  return 0;
}

int SftpClient::FtpDisconnect(int handle) {
  ClientCalls::Scope scope(calls_);
  if (sessions_.Find(handle) == nullptr) return -1;
  sessions_.Erase(handle);  // the session quits as it goes
  calls_.set_last_error(kFtpErrorNone);
  return 0;
}

int SftpClient::FtpSetFileType(int handle, int type) {
  if (sessions_.Find(handle) == nullptr) return 0;
  calls_.set_last_error(type == 3 ? kFtpErrorNone : kFtpErrorUnsupported);
  return type == 3 ? 1 : 0;
}

int SftpClient::FtpGetFileSizeA(int handle, const std::string& name,
                                int64_t* size) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->FileSize(name, size));
}

int SftpClient::FtpOpenFileA(int handle, const std::string& name,
                             FtpDirection direction, int /*reserved*/) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->OpenFile(name, direction));
}

// A data call on the session `handle` names: `call(session, &failure)`
// returns a count, which is `failed` (0 for a download, -1 for an upload)
// when the call failed; the failure's code is then the last error. An
// upload call that succeeds clears the last error.
template <typename Call>
int SftpClient::DataCall(int handle, int failed, Call call) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return failed;
  SftpStatus failure = SftpStatus::Ok();
  int64_t count = call(*session, &failure);
  if (count == failed) {
    calls_.set_last_error(failure.code());
  } else if (failed < 0) {
    calls_.set_last_error(kFtpErrorNone);
  }
  return static_cast<int>(count);
}

int SftpClient::FtpRead(int handle, char* buffer, int size) {
  return DataCall(handle, 0, [&](SftpSession& session, SftpStatus* failure) {
    return session.Read(buffer, size, failure);
  });
}

int SftpClient::FtpReadPiece(int handle, FtpPiece* piece) {
  return DataCall(handle, 0, [&](SftpSession& session, SftpStatus* failure) {
    return session.ReadPiece(piece, failure);
  });
}

int SftpClient::FtpEndOfFile(int handle) {
  SftpSession* session = sessions_.Find(handle);
  return session != nullptr && session->EndOfFile() ? 1 : 0;
}

int SftpClient::FtpWrite(int handle, const char* buffer, int size) {
  return DataCall(handle, -1, [&](SftpSession& session, SftpStatus* failure) {
    return session.Write(buffer, size, failure);
  });
}

int SftpClient::FtpWriteSpace(int handle, char** room) {
  return DataCall(handle, -1, [&](SftpSession& session, SftpStatus* failure) {
    return session.WriteSpace(room, failure);
  });
}

int SftpClient::FtpWriteTaken(int handle, int count) {
  return DataCall(handle, -1, [&](SftpSession& session, SftpStatus* failure) {
    return session.WriteTaken(count, failure);
  });
}

// libssh2 reads and encrypts the bytes in this process.
int SftpClient::FtpWriteDirect(int /*handle*/, const char* /*data*/,
                               int /*size*/) {
  calls_.set_last_error(kFtpErrorNotDirect);
  return -1;
}

int SftpClient::FtpCloseFile(int handle) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->CloseFile());
}

int SftpClient::FtpGetDirectoryA(int handle, std::string* directory) {
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->CurrentDirectory(directory));
}

int SftpClient::FtpChangeDirectoryA(int handle, const std::string& name) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->ChangeDirectory(name));
}

int SftpClient::FtpCreateDirectoryA(int handle, const std::string& name) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->MakeDirectory(name));
}

int SftpClient::FtpRemoveDirectoryA(int handle, const std::string& name) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->RemoveDirectory(name));
}

int SftpClient::FtpDeleteFileA(int handle, const std::string& name) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->DeleteFile(name));
}

int SftpClient::FtpRenameFileA(int handle, const std::string& old_name,
                               const std::string& new_name) {
  ClientCalls::Scope scope(calls_);
  SftpSession* session = sessions_.Find(handle);
  if (session == nullptr) return -1;
  return calls_.Finish(session->Rename(old_name, new_name));
}

void SftpClient::SetNotificationHandler(std::function<void(int code)> handler) {
  calls_.SetHandler(std::move(handler));
}

}  // namespace korvo
