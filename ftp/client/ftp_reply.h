// FTP replies: assembling them from the bytes of the control connection and
// reading the values that some replies carry.
#ifndef KORVO_FTP_CLIENT_FTP_REPLY_H_
#define KORVO_FTP_CLIENT_FTP_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvo {

// One complete reply: its three-digit code and its text, every line of a
// multi-line reply joined with "\n". Code 0 marks a reply that broke the
// protocol (a line that does not begin with a code).
struct FtpReply {
  int code = 0;
  std::string text;

  bool Preliminary() const { return code >= 100 && code < 200; }
  bool Positive() const { return code >= 200 && code < 300; }
  bool Intermediate() const { return code >= 300 && code < 400; }
};

// The most a server may send as one reply line (without its line end) and
// as one whole reply (its lines together, line ends not counted). Real
// replies stay far below; past either limit the reply is refused.
inline constexpr size_t kMaxReplyLineBytes = 8 * 1024;
inline constexpr size_t kMaxReplyBytes = 256 * 1024;

// Collects bytes from the control connection and hands out whole replies,
// single-line ("226 Done") or multi-line ("150-..." up to "150 ..."). Every
// byte fed is looked at a bounded number of times, and the reader holds no
// more than the bytes fed since the last reply it handed out, with a reply
// in progress held to the limits above.
class ReplyReader {
 public:
  // Appends bytes as they arrived.
  void Feed(std::string_view bytes);
  // Takes the next complete reply into `*reply`. Returns false when none is
  // complete yet, or when the bytes broke a limit: TooLong() then says so
  // and no further reply is handed out until Clear.
  bool Next(FtpReply* reply);
  // True once a line or a reply has grown past its limit.
  bool TooLong() const { return too_long_; }
  // Forgets everything fed so far.
  void Clear();

 private:
  bool NextLine(std::string_view* line);
  bool TakeLine(std::string_view line, FtpReply* reply);

  std::string buffer_;
  size_t start_ = 0;        // the first byte of buffer_ not yet taken
  size_t searched_ = 0;     // where the search for the next line end goes on
  size_t reply_bytes_ = 0;  // bytes of the reply being read so far
  bool too_long_ = false;
  std::optional<FtpReply> open_;  // a multi-line reply still being read
};

// Returns the port of an extended passive reply ("229 ... (|||6446|)"), or
// nothing when the reply holds none.
std::optional<int> ParseExtendedPassivePort(std::string_view text);

// Returns the port of a passive reply ("227 ... (h1,h2,h3,h4,p1,p2)"). The
// address in it is not returned: data connections go to the control
// connection's peer, whatever the server names.
std::optional<int> ParsePassivePort(std::string_view text);

// Returns the directory of a 257 reply: the text between the first double
// quote and the next single one, with each doubled quote standing for one.
std::optional<std::string> ParseQuotedDirectory(std::string_view text);

// Returns the size of a 213 reply to SIZE.
std::optional<int64_t> ParseSize(std::string_view text);

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_FTP_REPLY_H_
