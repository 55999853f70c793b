// FTP replies: assembling them from the bytes of the control connection and
// reading the values that some replies carry.
#ifndef KORVO_FTP_CLIENT_FTP_REPLY_H_
#define KORVO_FTP_CLIENT_FTP_REPLY_H_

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

// Collects bytes from the control connection and hands out whole replies,
// single-line ("226 Done") or multi-line ("150-..." up to "150 ...").
class ReplyReader {
 public:
  // Appends bytes as they arrived.
  void Feed(std::string_view bytes);
  // Takes the next complete reply into `*reply`. Returns false when none is
  // complete yet.
  bool Next(FtpReply* reply);
  // Forgets everything fed so far.
  void Clear();

 private:
  bool NextLine(std::string* line);

  std::string buffer_;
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
