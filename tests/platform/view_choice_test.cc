#include "platform/qt/view_choice.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/figure_text.h"

namespace korvo {
namespace {

using Kinds = std::vector<ViewKind>;
constexpr ViewKind kWindow = ViewKind::kWindow;
constexpr ViewKind kTerminal = ViewKind::kTerminal;
constexpr ViewKind kNone = ViewKind::kNone;

TEST(ViewChoiceTest, DisplayThenTerminalThenNoneUnlessForced) {
  struct Case {
    const char* forced;
    bool display;
    bool terminal;
    Kinds choices;
  };
  const Case cases[] = {
      {"", true, true, {kWindow, kTerminal, kNone}},
      {"", true, false, {kWindow, kNone}},
      {"", false, true, {kTerminal, kNone}},
      {"", false, false, {kNone}},
      {"window", false, false, {kWindow, kNone}},
      {"window", false, true, {kWindow, kTerminal, kNone}},
      {"terminal", true, false, {kTerminal, kNone}},
      {"none", true, true, {kNone}},
      {"WINDOW",
       false,
       true,
       {kTerminal, kNone}},  // unknown values are ignored
      {"tty", true, true, {kWindow, kTerminal, kNone}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViewChoices({c.forced, c.display, c.terminal}), c.choices)
        << "'" << c.forced << "' " << c.display << c.terminal;
  }
}

TEST(ViewChoiceTest, NoneNeedsNoProbe) {
  EXPECT_EQ(ChooseView({kNone}), kNone);
  EXPECT_EQ(ChooseView({kTerminal, kNone}), kTerminal);
}

TEST(FigureTextTest, GroupsThousandsWithCommas) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {123456, "123,456"},
      {4'294'967'296, "4,294,967,296"},
      {-1234, "-1,234"},
      {INT64_MAX, "9,223,372,036,854,775,807"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupThousands(c.bytes), c.text);
}

TEST(FigureTextTest, ShownTextDropsThePadding) {
  EXPECT_EQ(ShownText("  Nightly copy    "), "  Nightly copy");
  EXPECT_EQ(ShownText("     "), "");
}

}  // namespace
}  // namespace korvo
