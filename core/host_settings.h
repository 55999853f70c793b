// The FTP host data that SET stores and LOGON uses.
#ifndef KORVO_CORE_HOST_SETTINGS_H_
#define KORVO_CORE_HOST_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

inline constexpr size_t kHostNameWidth = 255;
inline constexpr size_t kLogonTextWidth = 40;  // user, password, account
inline constexpr int32_t kDefaultConnectTimeout = 30;
inline constexpr char kAnonymousUser[] = "anonymous";

// The password an anonymous logon sends when SET names none, in the
// customary e-mail form. The environment variable below replaces it.
inline constexpr char kDefaultAnonymousPassword[] = "guest@korvo.io";
inline constexpr char kAnonymousPasswordVariable[] = "KORVO_ANONYMOUS_PASSWORD";

// One record for the whole run, replaced as a whole by every SET.
struct HostSettings {
  std::string HostName;
  int32_t HostPort = 0;
  std::string UserName;
  std::string Password;
  std::string Account;
  int32_t ConnectAttempts = 0;
  int32_t ConnectTimeout = 0;
  uint8_t PassiveMode = 0;
};

// Returns the password used when SET gives none: the value of
// KORVO_ANONYMOUS_PASSWORD when it is set and not empty (cut to 40
// characters), else kDefaultAnonymousPassword.
std::string AnonymousPassword();

}  // namespace korvo

#endif  // KORVO_CORE_HOST_SETTINGS_H_
