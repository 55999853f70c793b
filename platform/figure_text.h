// Texts the status views show for the window's values.
#ifndef KORVO_PLATFORM_FIGURE_TEXT_H_
#define KORVO_PLATFORM_FIGURE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korvo {

// Returns `bytes` in decimal with a comma between each group of three
// digits ("1,234,567"), so that sizes of many gigabytes stay readable.
std::string GroupThousands(int64_t bytes);

// Returns `text` without its trailing blanks: the window's texts are padded
// to their full width, which a view need not show.
std::string_view ShownText(std::string_view text);

}  // namespace korvo

#endif  // KORVO_PLATFORM_FIGURE_TEXT_H_
