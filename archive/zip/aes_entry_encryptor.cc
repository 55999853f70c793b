#include "archive/zip/aes_entry_encryptor.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "archive/zip/aes_key_derivation.h"

namespace korvo {

namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
constexpr size_t kBlock = 16;
// Counter blocks are encrypted this many at a time: one cipher call then
// yields the key stream for 4 KiB of data.
constexpr size_t kStreamBlocks = 256;

}  // namespace

struct AesEntryEncryptor::State {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* code = mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac);
  uint64_t counter = 0;
  std::array<uint8_t, kBlock * kStreamBlocks> counters{};
  std::array<uint8_t, kBlock * kStreamBlocks> stream{};
  size_t stream_used = stream.size();

  ~State() {
    EVP_MAC_CTX_free(code);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(cipher);
  }
};

AesEntryEncryptor::AesEntryEncryptor() : state_(std::make_unique<State>()) {}
AesEntryEncryptor::~AesEntryEncryptor() = default;

bool AesEntryEncryptor::Start(std::string_view password) {
  if (state_->cipher == nullptr || state_->code == nullptr ||
      RAND_bytes(header_.data(), kSaltSize) != 1) {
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
      EVP_EncryptInit_ex(state_->cipher, EVP_aes_256_ecb(), nullptr,
                         keys.data(), nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(state_->cipher, 0) == 1 &&
      EVP_MAC_init(state_->code, keys.data() + kKeySize, kKeySize, params) == 1;
  OPENSSL_cleanse(keys.data(), keys.size());
  return ok;
}

// Encrypts the next counter blocks into the key stream.
bool AesEntryEncryptor::Refill() {
  State& s = *state_;
  for (size_t block = 0; block < kStreamBlocks; ++block) {
    uint64_t count = ++s.counter;
    for (size_t i = 0; i < 8; ++i) {
      s.counters[block * kBlock + i] = static_cast<uint8_t>(count >> (8 * i));
    }
  }
  int length = 0;
  s.stream_used = 0;
  return EVP_EncryptUpdate(s.cipher, s.stream.data(), &length,
                           s.counters.data(),
                           static_cast<int>(s.counters.size())) == 1 &&
         static_cast<size_t>(length) == s.stream.size();
}

bool AesEntryEncryptor::Encrypt(uint8_t* data, size_t length) {
  State& s = *state_;
  for (size_t done = 0; done < length;) {
    if (s.stream_used == s.stream.size() && !Refill()) return false;
    size_t part = std::min(length - done, s.stream.size() - s.stream_used);
    for (size_t i = 0; i < part; ++i)
      data[done + i] ^= s.stream[s.stream_used + i];
    s.stream_used += part;
    done += part;
  }
  return EVP_MAC_update(s.code, data, length) == 1;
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
