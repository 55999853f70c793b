// The zip layer's own key derivation gives OpenSSL's PBKDF2 bytes.
#include "archive/zip/aes_key_derivation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

struct DerivationCase {
  const char* name;
  std::string password;
  std::string salt;
  size_t length;
};

std::vector<uint8_t> OpenSslKeys(const DerivationCase& c) {
  std::vector<uint8_t> keys(c.length);
  EXPECT_EQ(
      PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()),
                        reinterpret_cast<const uint8_t*>(c.salt.data()),
                        static_cast<int>(c.salt.size()), kZipAesRounds,
                        EVP_sha1(), static_cast<int>(keys.size()), keys.data()),
      1);
  return keys;
}

class AesKeyDerivationTest : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(AesKeyDerivationTest, GivesTheBytesOfOpenSsl) {
  const DerivationCase& c = GetParam();
  std::span<const uint8_t> salt(reinterpret_cast<const uint8_t*>(c.salt.data()),
                                c.salt.size());
  EXPECT_EQ(DeriveZipAesKeys(c.password, salt, c.length), OpenSslKeys(c));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AesKeyDerivationTest,
    ::testing::Values(
        DerivationCase{"AesKeysOf256Bits", "pass word", "0123456789abcdef", 66},
        DerivationCase{"AesKeysOf128Bits", "S3cr3t", "8bytesal", 34},
        DerivationCase{"OneByteAndEmptySalt", "x", "", 1},
        DerivationCase{"PasswordOfOneBlock", std::string(64, 'p'),
                       "0123456789abcdef", 66},
        DerivationCase{"PasswordLongerThanABlock", std::string(200, 'q'),
                       "0123456789abcdef", 66},
        DerivationCase{"BytesBeyond127AndZeros",
                       std::string("\xff\x00\x80\xe4", 4),
                       std::string("\x00\xff\x00\x10", 4), 40},
        DerivationCase{"EmptyPasswordAndLongSalt", "", std::string(100, '\x5a'),
                       21}),
    NameBy(&DerivationCase::name));

}  // namespace
}  // namespace korvo::testing
