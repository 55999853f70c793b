// Reply assembly and the values read from replies.
#include "ftp/client/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_names.h"

namespace korvo {
namespace {

TEST(ReplyReaderTest, AssemblesSingleAndMultiLineReplies) {
  ReplyReader reader;
  FtpReply reply;
  reader.Feed("220-Welcome\r\n220-second line\r\n   230 not the end\r\n");
  EXPECT_FALSE(reader.Next(&reply));
  reader.Feed("220 ready\r\n331 Password");
  ASSERT_TRUE(reader.Next(&reply));
  EXPECT_EQ(reply.code, 220);
  EXPECT_EQ(reply.text, "Welcome\nsecond line\n   230 not the end\nready");
  EXPECT_FALSE(reader.Next(&reply));  // the 331 line is not complete
  reader.Feed(" required\n200\r\n");
  ASSERT_TRUE(reader.Next(&reply));
  EXPECT_EQ(reply.code, 331);
  EXPECT_EQ(reply.text, "Password required");
  ASSERT_TRUE(reader.Next(&reply));
  EXPECT_EQ(reply.code, 200);
  EXPECT_TRUE(reply.Positive());
}

TEST(ReplyReaderTest, LineWithoutCodeIsMarked) {
  ReplyReader reader;
  FtpReply reply;
  reader.Feed("hello there\r\n");
  ASSERT_TRUE(reader.Next(&reply));
  EXPECT_EQ(reply.code, 0);
}

// The limits on a reply line and a whole reply, and that they hold per
// reply: many small replies fed at once are all taken.
struct LimitCase {
  const char* name;
  std::string input;
  int replies;  // complete replies taken before the reader stops
  bool too_long;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

std::string Lines(const std::string& line, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += line + "\r\n";
  return text;
}

class ReplyLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReplyLimitTest, TakesWhatFitsAndRefusesTheRest) {
  ReplyReader reader;
  reader.Feed(GetParam().input);
  FtpReply reply;
  int replies = 0;
  while (reader.Next(&reply)) ++replies;
  EXPECT_EQ(replies, GetParam().replies);
  EXPECT_EQ(reader.TooLong(), GetParam().too_long);
  reader.Feed("200 more\r\n");
  EXPECT_EQ(reader.Next(&reply), !GetParam().too_long)
      << "nothing is handed out after a limit was broken";
}

// A multi-line reply of exactly kMaxReplyBytes: 64 lines of 4096 bytes.
const std::string kLongestReply = Lines("250-" + std::string(4092, 'a'), 63) +
                                  "250 " + std::string(4092, 'z') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Limits, ReplyLimitTest,
    ::testing::Values(
        LimitCase{"LongestLine",
                  "200 " + std::string(kMaxReplyLineBytes - 4, 'a') + "\r\n", 1,
                  false},
        LimitCase{"LineOneByteTooLong",
                  "200 " + std::string(kMaxReplyLineBytes - 3, 'a') + "\r\n", 0,
                  true},
        LimitCase{"LineWithoutEnd", "200 " + std::string(20000, 'a'), 0, true},
        LimitCase{"LongestReply", kLongestReply, 1, false},
        LimitCase{"ReplyOneByteTooLong", "250-a\r\n" + kLongestReply, 0, true},
        LimitCase{"ManySmallReplies", Lines("151 busy", 100000), 100000,
                  false}),
    korvo::testing::NameBy(&LimitCase::name));

struct PortCase {
  const char* text;
  int port;  // 0: none found
};

void PrintTo(const PortCase& c, std::ostream* out) { *out << c.text; }

std::string PortCaseName(const ::testing::TestParamInfo<PortCase>& c) {
  return testing::TestName(c.param.text) + "_gives_" +
         std::to_string(c.param.port);
}

class ExtendedPassiveTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(ExtendedPassiveTest, ReadsThePort) {
  std::optional<int> port = ParseExtendedPassivePort(GetParam().text);
  EXPECT_EQ(port.value_or(0), GetParam().port) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExtendedPassiveTest,
    ::testing::Values(PortCase{"Entering Extended Passive Mode (|||6446|)",
                               6446},
                      PortCase{"ok (!!!21!)", 21}, PortCase{"(|||0|)", 0},
                      PortCase{"(|||70000|)", 0}, PortCase{"(||6446|)", 0},
                      PortCase{"no port here", 0}),
    PortCaseName);

class PassiveTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PassiveTest, ReadsThePortAndNotTheAddress) {
  std::optional<int> port = ParsePassivePort(GetParam().text);
  EXPECT_EQ(port.value_or(0), GetParam().port) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PassiveTest,
    ::testing::Values(PortCase{"Entering Passive Mode (10,0,0,9,4,1)", 1025},
                      PortCase{"=192,168,1,1,255,255", 65535},
                      PortCase{"(1,2,3,4,5)", 0},
                      PortCase{"(1,2,3,4,5,256)", 0}, PortCase{"nothing", 0}),
    PortCaseName);

TEST(QuotedDirectoryTest, DoubledQuotesStandForOne) {
  EXPECT_EQ(ParseQuotedDirectory("\"/home/x\" is the current directory"),
            "/home/x");
  EXPECT_EQ(ParseQuotedDirectory("\"/say \"\"hi\"\"\" is current"),
            "/say \"hi\"");
  EXPECT_EQ(ParseQuotedDirectory("\"\"\"\"\"\""), "\"\"");
  EXPECT_FALSE(ParseQuotedDirectory("no quotes"));
  EXPECT_FALSE(ParseQuotedDirectory("\"unclosed"));
}

TEST(SizeTest, ReadsSixtyFourBits) {
  EXPECT_EQ(ParseSize("5368709120"), 5368709120LL);
  EXPECT_EQ(ParseSize("0"), 0);
  EXPECT_FALSE(ParseSize("big"));
  EXPECT_FALSE(ParseSize(""));
}

}  // namespace
}  // namespace korvo
