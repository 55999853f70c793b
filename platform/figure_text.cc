#include "platform/figure_text.h"

namespace korvo {

std::string GroupThousands(int64_t bytes) {
  // Work on the magnitude as unsigned so that the smallest value has one.
  uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes)
                                 : static_cast<uint64_t>(bytes);
  std::string digits = std::to_string(magnitude);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return bytes < 0 ? "-" + grouped : grouped;
}

std::string_view ShownText(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view()
                                       : text.substr(0, end + 1);
}

}  // namespace korvo
