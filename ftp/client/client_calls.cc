#include "ftp/client/client_calls.h"

#include <QObject>
#include <QTimer>

namespace korvo {

ClientCalls::ClientCalls() : deferred_(std::make_unique<QObject>()) {}

ClientCalls::~ClientCalls() = default;

void ClientCalls::SetHandler(std::function<void(int code)> handler) {
  handler_ = std::move(handler);
}

void ClientCalls::Notify(int code) {
  if (!handler_) return;
  if (depth_ == 0) {
    handler_(code);
    return;
  }
  QTimer::singleShot(0, deferred_.get(), [this, code] { Notify(code); });
}

}  // namespace korvo
