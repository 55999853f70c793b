#include "app/command_text.h"

#include "core/text.h"

namespace korvo {

namespace {

constexpr size_t kSkippedNameWidth =
    12;  // "KORVO.EXE" in double quotes and a blank
constexpr size_t kCommandTextWidth = 4096;

}  // namespace

std::string TakeCommandText(std::string_view arguments,
                            std::string_view first) {
  std::string_view text = arguments;
  size_t width = kCommandTextWidth;
  if (TrimTrailingBlanks(first) == kProgramFileName) {
    text = arguments.size() > kSkippedNameWidth
               ? arguments.substr(kSkippedNameWidth)
               : std::string_view();
    width = kCommandTextWidth - kSkippedNameWidth - 1;
  }
  return std::string(TrimTrailingBlanks(text.substr(0, width)));
}

}  // namespace korvo
