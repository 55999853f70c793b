#include "script/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_names.h"

namespace korvo {
namespace {

struct Command {
  std::string word;
  std::vector<std::string> arguments;  // the first ones; the rest must be ""
};

struct ParseCase {
  std::string text;
  std::vector<Command> commands;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
  return os << '`' << c.text << '`';
}

// Parser cases differ mostly in punctuation: numbered names.
std::string ParseCaseName(const ::testing::TestParamInfo<ParseCase>& c) {
  return testing::NumberedTestName(c.index, c.param.text);
}

class ParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTest, FindsWordsAndArguments) {
  const ParseCase& c = GetParam();
  const int count = static_cast<int>(c.commands.size());
  EXPECT_EQ(CountCommands(c.text), count);
  for (int n = 1; n <= count; ++n) {
    const Command& expected = c.commands[static_cast<size_t>(n - 1)];
    EXPECT_EQ(GetCommand(c.text, n), expected.word) << "command " << n;
    for (int k = 1; k <= 9; ++k) {
      std::string want = k <= static_cast<int>(expected.arguments.size())
                             ? expected.arguments[static_cast<size_t>(k - 1)]
                             : std::string();
      EXPECT_EQ(GetArgument(c.text, n, k), want)
          << "command " << n << " argument " << k;
    }
  }
  // Numbers out of range yield nothing.
  for (int n : {-1, 0, count + 1, count + 2}) {
    EXPECT_EQ(GetCommand(c.text, n), "") << n;
    EXPECT_EQ(GetArgument(c.text, n, 1), "") << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParserTest,
    ::testing::Values(
        ParseCase{R"(LOGON GETFILE(report.txt, D:\data\report.txt) PAUSE)",
                  {{"LOGON", {}},
                   {"GETFILE", {"report.txt", R"(D:\data\report.txt)"}},
                   {"PAUSE", {}}}},
        ParseCase{R"(ZIPIT( backup.zip , "D:\My Files\*.*" , NEW ))",
                  {{"ZIPIT", {"backup.zip", R"(D:\My Files\*.*)", "NEW", ""}}}},
        ParseCase{"X(a b, c)", {{"X", {"a b", "c"}}}},
        ParseCase{"X(a,,b)", {{"X", {"a", "", "b"}}}},
        ParseCase{"X(f(1,2),3)", {{"X", {"f(1,2)", "3"}}}},
        ParseCase{R"(X("a)b") Y)", {{"X", {"a)b"}}, {"Y", {}}}},
        ParseCase{R"(X("a,b"))", {{"X", {"\"a", "b\""}}}},
        ParseCase{R"(X(""a""))", {{"X", {"\"a\""}}}},
        ParseCase{"A(x)B", {{"A", {"x"}}, {"B", {}}}},
        ParseCase{"A,B", {{"A", {}}, {",B", {}}}},
        ParseCase{"A B(x Z", {{"A", {}}}}, ParseCase{"", {}},
        ParseCase{"     ", {}}, ParseCase{"X() Y", {{"X", {}}, {"Y", {}}}},
        ParseCase{"X()Y", {{"X", {}}, {"Y", {}}}},
        ParseCase{"GETFILE   (a, b)", {{"GETFILE", {"a", "b"}}}},
        ParseCase{R"(SHOWSTATUS(" Nightly copy "))",
                  {{"SHOWSTATUS", {" Nightly copy "}}}},
        ParseCase{R"(X("a"b))", {{"X", {"\"a\"b"}}}},
        ParseCase{R"(X( "a b ))", {}}, ParseCase{R"(A X("b) Z)", {{"A", {}}}},
        ParseCase{R"(A "B Z)", {{"A", {}}, {"\"B", {}}, {"Z", {}}}},
        ParseCase{"(x) A", {{"A", {}}}},
        ParseCase{"A (x)(y) B", {{"A", {"x"}}, {"B", {}}}},
        ParseCase{"A ) B", {{"A", {}}}},
        ParseCase{"A ) (B) Z", {{"A", {}}, {"B)", {}}, {"Z", {}}}},
        ParseCase{R"("A" B)", {{"\"A", {}}, {"\"", {}}, {"B", {}}}},
        ParseCase{"A)(x)", {{"A)", {"x"}}}},
        ParseCase{"A\tB(\tx\t)", {{"A\tB", {"\tx\t"}}}},
        ParseCase{"lower(Mixed Case)", {{"lower", {"Mixed Case"}}}},
        ParseCase{R"(X(","))", {{"X", {"\"", "\""}}}},
        ParseCase{
            R"t(A "B(x)" Z)t",
            {{"A", {}}}},  // the quote that began a word hides its list's end
        ParseCase{"SET(h,21,u,p,,3,30,,1) LOGON",
                  {{"SET", {"h", "21", "u", "p", "", "3", "30", "", "1"}},
                   {"LOGON", {}}}}),
    ParseCaseName);

TEST(TrimArgumentTest, RemovesBlanksAndOnePairOfQuotes) {
  struct {
    const char* raw;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" a ", "a"},
      {"\"a\"", "a"},
      {"\" a \"", " a "},
      {"\"\"", ""},
      {"\"\"a\"\"", "\"a\""},
      {"\"", "\""},
      {" \" ", "\""},
      {"\"a", "\"a"},
      {"a\"", "a\""},
      {"\ta\t", "\ta\t"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TrimArgument(c.raw), c.trimmed) << '`' << c.raw << '`';
}

}  // namespace
}  // namespace korvo
