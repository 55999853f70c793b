#include "archive/zip/aes_entry_encryptor.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "archive/zip/aes_key_derivation.h"
#include "archive/zip/aes_key_stream.h"

namespace korvo {

namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;

}  // namespace

struct AesEntryEncryptor::State {
  ZipAesKeyStream stream;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* code = mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac);

  ~State() {
    EVP_MAC_CTX_free(code);
    EVP_MAC_free(mac);
  }
};

AesEntryEncryptor::AesEntryEncryptor() : state_(std::make_unique<State>()) {}
AesEntryEncryptor::~AesEntryEncryptor() = default;

bool AesEntryEncryptor::Start(std::string_view password) {
  if (state_->code == nullptr || RAND_bytes(header_.data(), kSaltSize) != 1) {
    return false;
  }
  std::vector<uint8_t> keys = DeriveZipAesKeys(
      password, std::span<const uint8_t>(header_.data(), kSaltSize),
      2 * kKeySize + 2);
  memcpy(header_.data() + kSaltSize, keys.data() + 2 * kKeySize, 2);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end()};
  bool ok =
      state_->stream.Start(keys.data(), kKeySize) &&
      EVP_MAC_init(state_->code, keys.data() + kKeySize, kKeySize, params) == 1;
  OPENSSL_cleanse(keys.data(), keys.size());
  return ok;
}

bool AesEntryEncryptor::Encrypt(uint8_t* data, size_t length) {
  return state_->stream.Apply(data, length) &&
         EVP_MAC_update(state_->code, data, length) == 1;
}

std::vector<uint8_t> AesEntryEncryptor::Finish() {
  unsigned char full[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (EVP_MAC_final(state_->code, full, &length, sizeof full) != 1 ||
      length < kAesCodeSize) {
    return {};
  }
  return std::vector<uint8_t>(full, full + kAesCodeSize);
}

}  // namespace korvo
