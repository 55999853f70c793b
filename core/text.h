// Small text operations on 8-bit command text.
#ifndef KORVO_CORE_TEXT_H_
#define KORVO_CORE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo {

// Returns the first `width` characters of `text`.
inline std::string Cut(std::string_view text, size_t width) {
  return std::string(text.substr(0, width));
}

// Returns `text` cut or blank-padded to exactly `width` characters.
inline std::string Pad(std::string_view text, size_t width) {
  std::string result = Cut(text, width);
  result.resize(width, ' ');
  return result;
}

// Returns `text` without its trailing blanks.
inline std::string_view TrimTrailingBlanks(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view()
                                       : text.substr(0, end + 1);
}

// Returns `text` without its leading blanks.
inline std::string_view TrimLeadingBlanks(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  return begin == std::string_view::npos ? std::string_view()
                                         : text.substr(begin);
}

// Returns `text` with the ASCII letters a-z in upper case.
inline std::string ToUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// Returns true when `text` holds nothing but blanks (or nothing).
inline bool IsBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace korvo

#endif  // KORVO_CORE_TEXT_H_
