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
