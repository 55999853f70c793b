// What the FTP library's implementations share around their sessions: the
// handle table, the last error, and notifications held back while a library
// call runs. The caller's notification handler may call the library again,
// so a notification raised inside a call is delivered from the event loop
// after it; one raised outside a call (a socket event) is delivered at once.
// Needs a QCoreApplication for the deferred notifications.
#ifndef KORVO_FTP_CLIENT_CLIENT_CALLS_H_
#define KORVO_FTP_CLIENT_CLIENT_CALLS_H_

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "ftp/client/ftp_library.h"

class QObject;

namespace korvo {

// The state every call shares: whether the library is initialised, the last
// error, and the notification handler with its deferral.
class ClientCalls {
 public:
  ClientCalls();
  ~ClientCalls();
  ClientCalls(const ClientCalls&) = delete;
  ClientCalls& operator=(const ClientCalls&) = delete;

  // Marks the span of a library call.
  class Scope {
   public:
    explicit Scope(ClientCalls& calls) : calls_(calls) { ++calls_.depth_; }
    ~Scope() { --calls_.depth_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ClientCalls& calls_;
  };

  bool initialized() const { return initialized_; }
  void set_initialized(bool initialized) { initialized_ = initialized; }
  int last_error() const { return last_error_; }
  void set_last_error(int code) { last_error_ = code; }

  // Records the code of `status` as the last error; returns 0 when it is
  // ok, else -1.
  template <typename Status>
  int Finish(const Status& status) {
    last_error_ = status.code();
    return status.ok() ? 0 : -1;
  }

  void SetHandler(std::function<void(int code)> handler);
  // Hands `code` to the handler, from the event loop when inside a call.
  void Notify(int code);

 private:
  bool initialized_ = false;
  int last_error_ = kFtpErrorNone;
  int depth_ = 0;
  std::function<void(int)> handler_;
  std::unique_ptr<QObject> deferred_;  // owns deferred notifications
};

// The open sessions of one implementation by handle, handles counting up
// from 1 and never reused while the library lives.
template <typename Session>
class SessionTable {
 public:
  explicit SessionTable(ClientCalls& calls) : calls_(calls) {}

  // Keeps `session`; returns its new handle.
  int Add(std::unique_ptr<Session> session) {
    int handle = next_handle_++;
    sessions_.emplace(handle, std::move(session));
    return handle;
  }

  // Returns the open session of `handle`, or null with the last error set
  // (not initialised, or a bad handle).
  Session* Find(int handle) {
    auto it = sessions_.find(handle);
    if (it != sessions_.end()) return it->second.get();
    calls_.set_last_error(calls_.initialized() ? kFtpErrorBadHandle
                                               : kFtpErrorNotInitialized);
    return nullptr;
  }

  void Erase(int handle) { sessions_.erase(handle); }

  // Hands every session to `visit`, then forgets them all.
  void Clear(const std::function<void(Session&)>& visit = {}) {
    if (visit) {
      for (auto& entry : sessions_) visit(*entry.second);
    }
    sessions_.clear();
  }

 private:
  ClientCalls& calls_;
  int next_handle_ = 1;
  std::map<int, std::unique_ptr<Session>> sessions_;
};

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_CLIENT_CALLS_H_
