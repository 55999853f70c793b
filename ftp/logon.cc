#include "ftp/logon.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/host_settings.h"
#include "core/reporting.h"
#include "ftp/client/ftp_address.h"
#include "ftp/client/ftp_library.h"
#include "ftp/client/sftp_address.h"
#include "platform/netrc.h"
#include "script/parser.h"

namespace korvo {

namespace {

std::string Argument(const RunState& run, int k) {
  return GetArgument(run.CommandLine, run.CommandIndex, k);
}

// Reads the number an argument begins with: an optional sign and digits;
// anything else ends it, and no digits give 0. Values beyond 32 bits are
// held at the nearest limit.
int64_t ReadNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 32);
  }
  return negative ? -value : value;
}

int32_t ReadInt32(const std::string& text) {
  int64_t value = ReadNumber(text);
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

HostSettings ReadHostSettings(const RunState& run) {
  HostSettings host;
  host.HostName = Cut(Argument(run, 1), kHostNameWidth);
  host.HostPort = ReadInt32(Argument(run, 2));
  host.UserName = Cut(Argument(run, 3), kLogonTextWidth);
  if (host.UserName.empty()) host.UserName = kAnonymousUser;
  host.Password = Cut(Argument(run, 4), kLogonTextWidth);
  // Over SSH an empty password means a key logon, never an anonymous one.
  if (host.Password.empty() && !IsSftpAddress(host.HostName))
    host.Password = AnonymousPassword();
  host.Account = Cut(Argument(run, 5), kLogonTextWidth);
  host.ConnectAttempts = ReadInt32(Argument(run, 6));
  host.ConnectTimeout = ReadInt32(Argument(run, 7));
  if (host.ConnectTimeout == 0) host.ConnectTimeout = kDefaultConnectTimeout;
  // Only the low eight bits count: 256 is 0, not passive.
  host.PassiveMode = static_cast<uint8_t>(ReadNumber(Argument(run, 9)) & 0xFF);
  return host;
}

void LogHostSettings(RunState& run, const HostSettings& host) {
  AddStatusLine(run, "Setting host data:");
  AddStatusLine(run, "  Host Name: " + host.HostName);
  AddStatusLine(run, "  Host Port: " + std::to_string(host.HostPort));
  AddStatusLine(run, "  User: " + host.UserName);
  if (!host.Account.empty()) AddStatusLine(run, "  Account: " + host.Account);
  if (host.PassiveMode != 0) AddStatusLine(run, "  Passive");
}

std::string LastError(RunState& run) {
  return std::to_string(run.services.ftp->FtpGetLastError());
}

// Why the server or its certificate was refused, for the log; empty for
// failures that are not about TLS.
std::string TlsRefusal(int code) {
  switch (code) {
    case kFtpErrorTlsRefused:
      return "the server does not accept AUTH TLS, PBSZ 0 or PROT P";
    case kFtpErrorTlsFailed:
      return "the TLS handshake failed";
    case kFtpErrorUnknownAuthority:
      return "the server's certificate is from an unknown authority";
    case kFtpErrorCertificateExpired:
      return "the server's certificate has expired or is not yet valid";
    case kFtpErrorNameMismatch:
      return "the server's certificate is for another name (name mismatch)";
    case kFtpErrorPinMismatch:
      return "the server's key does not match KORVO_TLS_PIN (pin mismatch)";
    case kFtpErrorTlsSetting:
      return "KORVO_CA_FILE or KORVO_TLS_PIN cannot be used";
    default:
      return "";
  }
}

bool Connect(RunState& run) {
  const HostSettings& host = run.Host;
  for (int32_t attempt = 0; attempt < host.ConnectAttempts; ++attempt) {
    run.FtpHandle = run.services.ftp->FtpConnectA(
        host.HostName, host.HostPort, host.UserName, host.Password,
        host.ConnectTimeout, host.PassiveMode, 0);
    if (run.FtpHandle != -1) {
      run.Connected = 1;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string AnonymousPassword() {
  const char* configured = std::getenv(kAnonymousPasswordVariable);
  if (configured == nullptr || *configured == '\0')
    return kDefaultAnonymousPassword;
  return Cut(configured, kLogonTextWidth);
}

namespace {

// A user named without a password takes the password a netrc file holds
// for that user on the host. A netrc file that others may read is refused:
// its passwords are no secret.
void TakeNetrcPassword(RunState& run, HostSettings* host) {
  std::string path = NetrcPath();
  // netrc names the machine alone, without the scheme SET's host may carry.
  std::optional<FtpAddress> address = ParseFtpAddress(host->HostName, 0);
  std::string machine = IsSftpAddress(host->HostName)
                            ? SftpHostName(host->HostName)
                        : address ? address->host
                                  : host->HostName;
  NetrcAnswer answer = LookUpNetrc(path, machine, host->UserName);
  switch (answer.result) {
    case NetrcAnswer::Result::kNone:
      break;
    case NetrcAnswer::Result::kFound:
      host->Password = Cut(answer.password, kLogonTextWidth);
      break;
    case NetrcAnswer::Result::kUnsafe:
      ReportMessage(run, "ERROR(Refusing netrc file \"" + path +
                             "\": it holds a password and group or others "
                             "may read it!)");
      break;
    case NetrcAnswer::Result::kUnreadable:
      ReportMessage(run, "ERROR(Could not read netrc file: \"" + path +
                             "\": " + std::to_string(answer.error_code) + "!)");
      break;
  }
}

}  // namespace

void SetHost(RunState& run) {
  run.Host = ReadHostSettings(run);
  LogHostSettings(run, run.Host);
  if (!Argument(run, 3).empty() && Argument(run, 4).empty())
    TakeNetrcPassword(run, &run.Host);
}

void Logon(RunState& run) {
  if (run.Connected == 1) Disconnect(run);
  FtpLibrary& ftp = *run.services.ftp;
  if (!Connect(run)) {
    // Why the last attempt failed, where the library can say more than
    // its code (a module that could not be loaded).
    if (run.Host.ConnectAttempts > 0) {
      for (const std::string& note : ftp.FtpGetErrorNotes())
        AddStatusLine(run, note);
    }
    ReportMessage(run, "ERROR(Could not Connect to Remote Host!)");
    return;
  }
  const HostSettings& host = run.Host;
  if (ftp.FtpLoginA(run.FtpHandle, host.UserName, host.Password,
                    host.Account) == -1) {
    for (const std::string& note : ftp.FtpGetErrorNotes())
      AddStatusLine(run, note);
    std::string refusal = TlsRefusal(ftp.FtpGetLastError());
    if (!refusal.empty()) AddStatusLine(run, "TLS refused: " + refusal);
    ReportMessage(
        run, "ERROR(Could not Log On to Remote Host: " + LastError(run) + "!)");
    Disconnect(run);
    return;
  }
  AddStatusLine(run, "LOGON succeded.");
  if (host.PassiveMode != 0 &&
      ftp.FtpSetPassiveMode(run.FtpHandle, host.PassiveMode) == -1) {
    ReportMessage(run,
                  "ERROR(Could not set Passive mode: " + LastError(run) + "!)");
    Disconnect(run);
  }
}

void Disconnect(RunState& run) {
  if (run.Connected == 1 && run.services.ftp != nullptr) {
    run.services.ftp->FtpDisconnect(run.FtpHandle);
  }
  run.Connected = 0;
  run.DropConnection = 0;
}

}  // namespace korvo
