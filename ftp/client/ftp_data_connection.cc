// Making the data connection of a transfer: passive (EPSV, else PASV) or
// active (EPRT, else PORT).
#include <QHostAddress>

#include "ftp/client/ftp_session.h"

namespace korvo {

// Connects to the port the server opened. The address is always the control
// connection's peer: a passive reply's address is ignored, so a server
// cannot send us to connect to a third host.
FtpStatus FtpSession::OpenPassive(int* fd) {
  int port = 0;
  FtpStatus status = RequestPassivePort(&port);
  if (!status.ok()) return status;
  *fd = ConnectDataSocket(control_->peerAddress(), port, timeout_ms_);
  if (*fd < 0) return FtpStatus::Error(kFtpErrorDataConnection);
  return FtpStatus::Ok();
}

FtpStatus FtpSession::RequestPassivePort(int* port) {
  FtpReply reply;
  if (!epsv_refused_) {
    FtpStatus status = Command("EPSV", &reply);
    if (!status.ok()) return status;
    if (reply.code == 229) {
      std::optional<int> parsed = ParseExtendedPassivePort(reply.text);
      if (!parsed) return FtpStatus::Error(kFtpErrorBadReply);
      *port = *parsed;
      return FtpStatus::Ok();
    }
    if (reply.code < 500)
      return FromReply(reply);  // refused for now, not unknown
    epsv_refused_ = true;
  }
  FtpStatus status = Command("PASV", &reply);
  if (!status.ok()) return status;
  if (reply.code != 227) return FromReply(reply);
  std::optional<int> parsed = ParsePassivePort(reply.text);
  if (!parsed) return FtpStatus::Error(kFtpErrorBadReply);
  *port = *parsed;
  return FtpStatus::Ok();
}

// Listens on the address the control connection uses locally, the one the
// server can reach us at, and tells the server where. Only the server's own
// address may connect.
FtpStatus FtpSession::OpenActive(DataListener* listener) {
  listener->SetExpectedPeer(control_->peerAddress());
  if (!listener->Listen(control_->localAddress())) {
    return FtpStatus::Error(kFtpErrorDataConnection);
  }
  return AnnounceActivePort(*listener);
}

FtpStatus FtpSession::AnnounceActivePort(const DataListener& listener) {
  bool is_v4 = false;
  quint32 v4 = control_->localAddress().toIPv4Address(&is_v4);
  int port = listener.port();
  FtpReply reply;
  if (!eprt_refused_) {
    std::string address =
        is_v4 ? QHostAddress(v4).toString().toStdString()
              : control_->localAddress().toString().toStdString();
    std::string line = std::string("EPRT |") + (is_v4 ? "1" : "2") + "|" +
                       address + "|" + std::to_string(port) + "|";
    FtpStatus status = Command(line, &reply);
    if (!status.ok()) return status;
    if (reply.Positive()) return FtpStatus::Ok();
    if (reply.code < 500 || !is_v4) return FromReply(reply);
    eprt_refused_ = true;
  }
  if (!is_v4) return FtpStatus::Error(kFtpErrorDataConnection);
  std::string line =
      "PORT " + std::to_string(v4 >> 24) + "," +
      std::to_string((v4 >> 16) & 0xFF) + "," +
      std::to_string((v4 >> 8) & 0xFF) + "," + std::to_string(v4 & 0xFF) + "," +
      std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
  FtpStatus status = Command(line, &reply);
  if (!status.ok()) return status;
  return reply.Positive() ? FtpStatus::Ok() : FromReply(reply);
}

}  // namespace korvo
