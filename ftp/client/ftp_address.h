// The host argument of SET as a connection address: an optional scheme
// ("ftp://", "ftpes://", "ftps://", in any case) before the host name or
// address. The scheme chooses the protocol and the port used when none is
// given. A further scheme is one more row in kFtpSchemes.
#ifndef KORVO_FTP_CLIENT_FTP_ADDRESS_H_
#define KORVO_FTP_CLIENT_FTP_ADDRESS_H_

#include <optional>
#include <string>
#include <string_view>

namespace korvo {

enum class FtpScheme {
  kFtp,    // plain FTP
  kFtpes,  // explicit TLS: AUTH TLS on the control connection
  kFtps,   // implicit TLS: TLS from the first byte
};

struct FtpSchemeInfo {
  std::string_view prefix;  // lower case, with "://"
  FtpScheme scheme;
  int default_port;
};

inline constexpr FtpSchemeInfo kFtpSchemes[] = {
    {"ftp://", FtpScheme::kFtp, 21},
    {"ftpes://", FtpScheme::kFtpes, 21},
    {"ftps://", FtpScheme::kFtps, 990},
};

struct FtpAddress {
  FtpScheme scheme = FtpScheme::kFtp;
  std::string host;  // without scheme, brackets or a trailing "/"
  int port = 21;
};

namespace ftp_address_internal {

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace ftp_address_internal

// Splits `written` (the host as SET got it) into scheme and host; `port` 0
// becomes the scheme's default, any other value is kept. A host without a
// scheme is plain FTP. Returns nothing for a scheme this layer does not
// know (text before "://" that matches no row) or an empty host.
inline std::optional<FtpAddress> ParseFtpAddress(std::string_view written,
                                                 int port) {
  FtpAddress address;
  std::string_view host = written;
  const FtpSchemeInfo* info = &kFtpSchemes[0];
  if (host.find("://") != std::string_view::npos) {
    info = nullptr;
    for (const FtpSchemeInfo& row : kFtpSchemes) {
      if (ftp_address_internal::StartsWithNoCase(host, row.prefix)) info = &row;
    }
    if (info == nullptr) return std::nullopt;
    host.remove_prefix(info->prefix.size());
  }
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  address.scheme = info->scheme;
  address.host = std::string(host);
  address.port = port == 0 ? info->default_port : port;
  return address;
}

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_ADDRESS_H_
