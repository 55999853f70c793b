#include "app/command_text.h"

#include <gtest/gtest.h>

#include <string>

#include "app/command_file.h"

namespace korvo {
namespace {

TEST(TakeCommandTextTest, SkipsTheProgramNameOnlyWhenWrittenExactly) {
  struct {
    std::string arguments;
    std::string first;
    std::string command_text;
  } cases[] = {
      {"", "", ""},
      {"LOGON   ", "LOGON", "LOGON"},
      {"\"KORVO.EXE\" LOGON PAUSE", "KORVO.EXE", "LOGON PAUSE"},
      {"KORVO.EXE LOGON", "KORVO.EXE", "GON"},
      {"KORVO.EXE   LOGON", "KORVO.EXE  ",
       "LOGON"},  // trailing blanks do not count
      {"korvo.exe LOGON", "korvo.exe", "korvo.exe LOGON"},
      {"/bin/KORVO.EXE LOGON", "/bin/KORVO.EXE", "/bin/KORVO.EXE LOGON"},
      {"KORVO.EXE", "KORVO.EXE", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TakeCommandText(c.arguments, c.first), c.command_text)
        << c.arguments;
  }
}

TEST(TakeCommandTextTest, CutsLongText) {
  std::string long_text(5000, 'A');
  EXPECT_EQ(TakeCommandText(long_text, "AAA").size(), 4096u);
  EXPECT_EQ(TakeCommandText("\"KORVO.EXE\" " + long_text, "KORVO.EXE").size(),
            4083u);
  // Blanks that the cut leaves at the end go too.
  EXPECT_EQ(TakeCommandText("A" + std::string(4095, ' ') + "B", "A"), "A");
}

TEST(JoinCommandLinesTest, JoinsLinesWithBlanksAndLeavesOutComments) {
  struct {
    std::string contents;
    std::string command_text;
  } cases[] = {
      {"", ""},
      {"LOGON\nPAUSE\n", "LOGON PAUSE"},
      {"LOGON\r\nPAUSE\r\n", "LOGON PAUSE"},
      {"# nightly copy\nLOGON\n  \t# GETFILE(a, b)\nPAUSE", "LOGON PAUSE"},
      {"SET(host,\n  21)\n\n\nLOGON   \n", "SET(host,   21) LOGON"},
      {"SHOWSTATUS(a # b)", "SHOWSTATUS(a # b)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinCommandLines(c.contents), c.command_text) << c.contents;
  }
}

}  // namespace
}  // namespace korvo
