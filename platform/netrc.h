// Passwords from a netrc file ($NETRC, else ~/.netrc), as FTP tools read
// them, so that a batch need not name a password.
#ifndef KORVO_PLATFORM_NETRC_H_
#define KORVO_PLATFORM_NETRC_H_

#include <optional>
#include <string>
#include <string_view>

namespace korvo {

// Returns the netrc file to read: $NETRC when it is set and not empty,
// else .netrc in $HOME; "" when neither is known.
std::string NetrcPath();

// Returns the password `contents` (netrc text) holds for `login` on
// `host`: that of the first "machine" entry naming the host (in any letter
// case) with that login, else that of the "default" entry when it names
// that login or none. Tokens are separated by white space; a token may be
// enclosed in double quotes (a backslash then takes the next character as
// it is); "macdef" definitions are skipped up to the next empty line.
std::optional<std::string> FindNetrcPassword(std::string_view contents,
                                             std::string_view host,
                                             std::string_view login);

// What a look-up in a netrc file found.
struct NetrcAnswer {
  enum class Result {
    kNone,        // no file, or no entry for the host and login
    kFound,       // `password` holds the password
    kUnsafe,      // the file holds a password and others may read it
    kUnreadable,  // the file exists but cannot be read; `error_code` says why
  };
  Result result = Result::kNone;
  std::string password;
  int error_code = 0;
};

// Looks `login` on `host` up in the file at `path`. A file that holds any
// password while its group or others may read it is refused (kUnsafe)
// without being searched.
NetrcAnswer LookUpNetrc(const std::string& path, std::string_view host,
                        std::string_view login);

}  // namespace korvo

#endif  // KORVO_PLATFORM_NETRC_H_
