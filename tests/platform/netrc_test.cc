#include "platform/netrc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/support/korvo_process.h"

namespace korvo {
namespace {

TEST(FindNetrcPasswordTest, MatchesHostAndLoginElseTheDefault) {
  const std::string netrc =
      "machine ftp.example.org login anna password one\n"
      "machine ftp.example.org\n  login ben\n  password \"two words\"\n"
      "macdef init\nmachine ftp.example.org login carl password macro\n\n"
      "machine other.org login carl password three\n"
      "default login carl password four\n";
  struct {
    std::string host;
    std::string login;
    std::optional<std::string> password;
  } cases[] = {
      {"ftp.example.org", "anna", "one"},
      {"FTP.Example.ORG", "ben", "two words"},  // host in any letter case
      {"ftp.example.org", "carl", "four"},  // the macro is no entry: default
      {"other.org", "carl", "three"},
      {"other.org", "anna", std::nullopt},  // the default names another login
      {"nowhere", "dora", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindNetrcPassword(netrc, c.host, c.login), c.password)
        << c.host << " " << c.login;
  }
  EXPECT_EQ(FindNetrcPassword("default password any", "h", "x"), "any")
      << "a default without a login serves every login";
  EXPECT_EQ(
      FindNetrcPassword("machine h login \"a\\\"b\" password p", "h", "a\"b"),
      "p");
}

TEST(LookUpNetrcTest, RefusesAFileOthersMayReadWhenItHoldsAPassword) {
  testing::TempDir dir;
  std::string path = dir.Join("netrc");
  testing::WriteFile(path, "machine h login u password p\n");
  chmod(path.c_str(), 0600);
  EXPECT_EQ(LookUpNetrc(path, "h", "u").result, NetrcAnswer::Result::kFound);
  for (mode_t mode : {mode_t{0640}, mode_t{0604}}) {
    chmod(path.c_str(), mode);
    EXPECT_EQ(LookUpNetrc(path, "h", "u").result, NetrcAnswer::Result::kUnsafe)
        << mode;
  }
  testing::WriteFile(path, "machine h login u\n");  // no password: no secret
  EXPECT_EQ(LookUpNetrc(path, "h", "u").result, NetrcAnswer::Result::kNone);
  EXPECT_EQ(LookUpNetrc(dir.Join("absent"), "h", "u").result,
            NetrcAnswer::Result::kNone);
  EXPECT_EQ(LookUpNetrc(dir.path(), "h", "u").result,  // a directory
            NetrcAnswer::Result::kUnreadable);
}

}  // namespace
}  // namespace korvo
