#include "archive/zip/aes_key_derivation.h"

// The key derivation runs SHA-1's block function directly on saved states:
// OpenSSL's EVP interface cannot resume a digest from a saved state without
// copying a whole context on every call, which costs several times the block
// function itself. These calls are deprecated, not removed, in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace korvo {

namespace {

constexpr size_t kBlockSize = SHA_CBLOCK;          // 64
constexpr size_t kDigestSize = SHA_DIGEST_LENGTH;  // 20

using Digest = std::array<uint8_t, kDigestSize>;

// The states of HMAC-SHA1 after the padded key: every message then costs
// one block function call for each half while the message fits one block.
struct HmacStates {
  SHA_CTX inner;
  SHA_CTX outer;
};

SHA_CTX KeyedState(std::span<const uint8_t> key, uint8_t pad) {
  std::array<uint8_t, kBlockSize> block;
  block.fill(pad);
  for (size_t i = 0; i < key.size(); ++i) block[i] ^= key[i];
  SHA_CTX state;
  SHA1_Init(&state);
  SHA1_Update(&state, block.data(), block.size());
  return state;
}

// Keys longer than a block are hashed first, as HMAC asks.
HmacStates MakeHmacStates(std::string_view password) {
  std::span<const uint8_t> key(
      reinterpret_cast<const uint8_t*>(password.data()), password.size());
  Digest hashed;
  if (key.size() > kBlockSize) {
    SHA1(key.data(), key.size(), hashed.data());
    key = hashed;
  }
  return {KeyedState(key, 0x36), KeyedState(key, 0x5c)};
}

void StoreBigEndian(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

Digest DigestOf(const SHA_CTX& state) {
  Digest digest;
  const uint32_t words[] = {state.h0, state.h1, state.h2, state.h3, state.h4};
  for (size_t i = 0; i < 5; ++i) StoreBigEndian(words[i], &digest[4 * i]);
  return digest;
}

// Hashes one 20-byte message after a state that has taken one block: the
// message, its padding and its bit length fill exactly one more block.
Digest FinishOneBlock(const SHA_CTX& keyed, const Digest& message) {
  std::array<uint8_t, kBlockSize> block{};
  memcpy(block.data(), message.data(), message.size());
  block[kDigestSize] = 0x80;
  StoreBigEndian((kBlockSize + kDigestSize) * 8, &block[kBlockSize - 4]);
  SHA_CTX state = keyed;
  SHA1_Transform(&state, block.data());
  return DigestOf(state);
}

Digest Hmac(const HmacStates& states, const Digest& message) {
  return FinishOneBlock(states.outer, FinishOneBlock(states.inner, message));
}

// U1 = HMAC(salt || INT(index)) takes the salt of any length the ordinary
// way; every later round is a 20-byte message.
Digest FirstRound(const HmacStates& states, std::span<const uint8_t> salt,
                  uint32_t index) {
  uint8_t count[4];
  StoreBigEndian(index, count);
  SHA_CTX inner = states.inner;
  SHA1_Update(&inner, salt.data(), salt.size());
  SHA1_Update(&inner, count, sizeof count);
  Digest inner_digest;
  SHA1_Final(inner_digest.data(), &inner);
  return FinishOneBlock(states.outer, inner_digest);
}

Digest DeriveBlock(const HmacStates& states, std::span<const uint8_t> salt,
                   uint32_t index) {
  Digest u = FirstRound(states, salt, index);
  Digest sum = u;
  for (int round = 1; round < kZipAesRounds; ++round) {
    u = Hmac(states, u);
    for (size_t i = 0; i < kDigestSize; ++i) sum[i] ^= u[i];
  }
  return sum;
}

}  // namespace

std::vector<uint8_t> DeriveZipAesKeys(std::string_view password,
                                      std::span<const uint8_t> salt,
                                      size_t length) {
  HmacStates states = MakeHmacStates(password);
  std::vector<uint8_t> keys(length);
  for (size_t done = 0, index = 1; done < length; ++index) {
    Digest block = DeriveBlock(states, salt, static_cast<uint32_t>(index));
    size_t part = std::min(kDigestSize, length - done);
    memcpy(keys.data() + done, block.data(), part);
    done += part;
  }
  return keys;
}

}  // namespace korvo
