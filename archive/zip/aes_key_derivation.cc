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

// The five words of a SHA-1 state, the digest once a message is done.
using Words = std::array<uint32_t, 5>;

Words WordsOf(const SHA_CTX& state) {
  return {state.h0, state.h1, state.h2, state.h3, state.h4};
}

void StoreDigest(const Words& words, uint8_t* out) {
  for (size_t i = 0; i < words.size(); ++i)
    StoreBigEndian(words[i], out + 4 * i);
}

// A block that holds a 20-byte message after one keyed block: the message,
// its padding and its bit length. Only the message changes from round to
// round.
struct MessageBlock {
  MessageBlock() {
    bytes.fill(0);
    bytes[kDigestSize] = 0x80;
    StoreBigEndian((kBlockSize + kDigestSize) * 8, &bytes[kBlockSize - 4]);
  }
  std::array<uint8_t, kBlockSize> bytes;
};

// Runs the block function on `block` from the state `keyed` and returns the
// digest words. Only the five state words take part in it.
Words Compress(const SHA_CTX& keyed, const MessageBlock& block) {
  SHA_CTX state;
  state.h0 = keyed.h0;
  state.h1 = keyed.h1;
  state.h2 = keyed.h2;
  state.h3 = keyed.h3;
  state.h4 = keyed.h4;
  SHA1_Transform(&state, block.bytes.data());
  return WordsOf(state);
}

// U1 = HMAC(salt || INT(index)) takes the salt of any length the ordinary
// way.
Words FirstRound(const HmacStates& states, std::span<const uint8_t> salt,
                 uint32_t index, MessageBlock* outer) {
  uint8_t count[4];
  StoreBigEndian(index, count);
  SHA_CTX inner = states.inner;
  SHA1_Update(&inner, salt.data(), salt.size());
  SHA1_Update(&inner, count, sizeof count);
  SHA1_Final(outer->bytes.data(), &inner);
  return Compress(states.outer, *outer);
}

// Every later round hashes the previous round's 20 bytes: two block
// function calls, each digest written straight into the next block.
Words DeriveBlock(const HmacStates& states, std::span<const uint8_t> salt,
                  uint32_t index) {
  MessageBlock inner, outer;
  Words u = FirstRound(states, salt, index, &outer);
  Words sum = u;
  for (int round = 1; round < kZipAesRounds; ++round) {
    StoreDigest(u, inner.bytes.data());
    StoreDigest(Compress(states.inner, inner), outer.bytes.data());
    u = Compress(states.outer, outer);
    for (size_t i = 0; i < sum.size(); ++i) sum[i] ^= u[i];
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
    Digest block;
    StoreDigest(DeriveBlock(states, salt, static_cast<uint32_t>(index)),
                block.data());
    size_t part = std::min(kDigestSize, length - done);
    memcpy(keys.data() + done, block.data(), part);
    done += part;
  }
  return keys;
}

}  // namespace korvo
