// How a host name asks for SFTP: it begins with "sftp://" (in any case).
// Header-only, so that the commands can tell an SFTP host from an FTP one
// without linking a client.
#ifndef KORVO_FTP_CLIENT_SFTP_ADDRESS_H_
#define KORVO_FTP_CLIENT_SFTP_ADDRESS_H_

#include <cctype>
#include <string>
#include <string_view>

namespace korvo {

inline constexpr std::string_view kSftpScheme = "sftp://";
inline constexpr int kSftpDefaultPort = 22;

// Returns true when `host` begins with "sftp://", compared without case.
inline bool IsSftpAddress(std::string_view host) {
  if (host.size() < kSftpScheme.size()) return false;
  for (size_t i = 0; i < kSftpScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(host[i])) != kSftpScheme[i])
      return false;
  }
  return true;
}

// Returns the host name of an SFTP address: the text after the scheme,
// without one trailing "/" and without the brackets of an IPv6 address
// ("sftp://[::1]" gives "::1"). Requires IsSftpAddress(address).
inline std::string SftpHostName(std::string_view address) {
  std::string_view host = address.substr(kSftpScheme.size());
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_SFTP_ADDRESS_H_
