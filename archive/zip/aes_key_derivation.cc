#include "archive/zip/aes_key_derivation.h"

// The key derivation runs SHA-1's block function directly on saved states:
// OpenSSL's EVP interface cannot resume a digest from a saved state without
// copying a whole context on every call, which costs several times the block
// function itself. These calls are deprecated, not removed, in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)

// With the processor's SHA instructions the rounds of the output blocks,
// which do not depend on one another, run side by side: one chain of block
// function calls waits on each instruction's result, several keep the unit
// busy. The state stays in registers in the instructions' order: A, B, C, D
// from the highest lane down, E in the highest lane of its own register;
// a 20-byte message is then the state words themselves.
constexpr int kLanes = 4;

bool HasShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = (c & bit_SSSE3) != 0;
  bool sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & bit_SHA) != 0;
}

struct LaneState {
  __m128i abcd;
  __m128i e;
};

// One block function call in each lane: from the states `from`, over the
// 20-byte messages `message` (the words of a digest) with their fixed
// padding.
__attribute__((target("sha,sse4.1,ssse3"))) inline void CompressLanes(
    const LaneState (&from)[kLanes], const LaneState (&message)[kLanes],
    LaneState (&to)[kLanes]) {
  const __m128i padding = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
  const __m128i length =
      _mm_set_epi32(0, 0, 0, static_cast<int>((kBlockSize + kDigestSize) * 8));
  __m128i abcd[kLanes], e0[kLanes], e1[kLanes], msg[kLanes][4];
  for (int l = 0; l < kLanes; ++l) {
    abcd[l] = from[l].abcd;
    e0[l] = from[l].e;
    msg[l][0] = message[l].abcd;
    msg[l][1] = _mm_or_si128(message[l].e, padding);
    msg[l][2] = _mm_setzero_si128();
    msg[l][3] = length;
  }
  // Rounds 0 to 3, then groups of four with the schedule made on the way.
  for (int l = 0; l < kLanes; ++l) {
    e0[l] = _mm_add_epi32(e0[l], msg[l][0]);
    e1[l] = abcd[l];
    abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 0);
  }
#define KORVO_SHA1_GROUP(g, f)                                             \
  for (int l = 0; l < kLanes; ++l) {                                       \
    __m128i* m = msg[l];                                                   \
    __m128i& in = (g) % 2 == 0 ? e0[l] : e1[l];                            \
    __m128i& out = (g) % 2 == 0 ? e1[l] : e0[l];                           \
    in = _mm_sha1nexte_epu32(in, m[(g) % 4]);                              \
    out = abcd[l];                                                         \
    if ((g) >= 3)                                                          \
      m[((g) + 1) % 4] = _mm_sha1msg2_epu32(m[((g) + 1) % 4], m[(g) % 4]); \
    abcd[l] = _mm_sha1rnds4_epu32(abcd[l], in, f);                         \
    m[((g) + 3) % 4] = _mm_sha1msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]);   \
    if ((g) >= 2)                                                          \
      m[((g) + 2) % 4] = _mm_xor_si128(m[((g) + 2) % 4], m[(g) % 4]);      \
  }
  KORVO_SHA1_GROUP(1, 0)
  KORVO_SHA1_GROUP(2, 0)
  KORVO_SHA1_GROUP(3, 0)
  KORVO_SHA1_GROUP(4, 0)
  KORVO_SHA1_GROUP(5, 1)
  KORVO_SHA1_GROUP(6, 1)
  KORVO_SHA1_GROUP(7, 1)
  KORVO_SHA1_GROUP(8, 1)
  KORVO_SHA1_GROUP(9, 1)
  KORVO_SHA1_GROUP(10, 2)
  KORVO_SHA1_GROUP(11, 2)
  KORVO_SHA1_GROUP(12, 2)
  KORVO_SHA1_GROUP(13, 2)
  KORVO_SHA1_GROUP(14, 2)
  KORVO_SHA1_GROUP(15, 3)
  KORVO_SHA1_GROUP(16, 3)
  KORVO_SHA1_GROUP(17, 3)
  KORVO_SHA1_GROUP(18, 3)
  KORVO_SHA1_GROUP(19, 3)
#undef KORVO_SHA1_GROUP
  // After the last group (odd) e0 holds the E to finish.
  for (int l = 0; l < kLanes; ++l) {
    to[l].e = _mm_sha1nexte_epu32(e0[l], from[l].e);
    to[l].abcd = _mm_add_epi32(abcd[l], from[l].abcd);
  }
}

__attribute__((target("sha,sse4.1,ssse3"))) LaneState LaneOf(
    const Words& words) {
  return {_mm_set_epi32(static_cast<int>(words[0]), static_cast<int>(words[1]),
                        static_cast<int>(words[2]), static_cast<int>(words[3])),
          _mm_set_epi32(static_cast<int>(words[4]), 0, 0, 0)};
}

__attribute__((target("sha,sse4.1,ssse3"))) Words WordsOfLane(
    const LaneState& lane) {
  return {static_cast<uint32_t>(_mm_extract_epi32(lane.abcd, 3)),
          static_cast<uint32_t>(_mm_extract_epi32(lane.abcd, 2)),
          static_cast<uint32_t>(_mm_extract_epi32(lane.abcd, 1)),
          static_cast<uint32_t>(_mm_extract_epi32(lane.abcd, 0)),
          static_cast<uint32_t>(_mm_extract_epi32(lane.e, 3))};
}

// Derives the blocks `first` to `first + kLanes - 1` at once.
__attribute__((target("sha,sse4.1,ssse3"))) void DeriveLanes(
    const HmacStates& states, std::span<const uint8_t> salt, uint32_t first,
    Words (&sums)[kLanes]) {
  LaneState inner_key[kLanes], outer_key[kLanes], u[kLanes], sum[kLanes],
      inner[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    MessageBlock outer;
    Words first_round =
        FirstRound(states, salt, first + static_cast<uint32_t>(l), &outer);
    inner_key[l] = LaneOf(WordsOf(states.inner));
    outer_key[l] = LaneOf(WordsOf(states.outer));
    u[l] = sum[l] = LaneOf(first_round);
  }
  for (int round = 1; round < kZipAesRounds; ++round) {
    CompressLanes(inner_key, u, inner);
    CompressLanes(outer_key, inner, u);
    for (int l = 0; l < kLanes; ++l) {
      sum[l].abcd = _mm_xor_si128(sum[l].abcd, u[l].abcd);
      sum[l].e = _mm_xor_si128(sum[l].e, u[l].e);
    }
  }
  for (int l = 0; l < kLanes; ++l) sums[l] = WordsOfLane(sum[l]);
}

#endif

}  // namespace

std::vector<uint8_t> DeriveZipAesKeys(std::string_view password,
                                      std::span<const uint8_t> salt,
                                      size_t length) {
  HmacStates states = MakeHmacStates(password);
  std::vector<uint8_t> keys(length);
  size_t blocks = (length + kDigestSize - 1) / kDigestSize;
  std::vector<Words> derived(blocks);
#if defined(__x86_64__)
  static const bool sha_instructions = HasShaInstructions();
  if (sha_instructions) {
    for (size_t first = 0; first < blocks; first += kLanes) {
      Words sums[kLanes];
      DeriveLanes(states, salt, static_cast<uint32_t>(first + 1), sums);
      for (size_t l = 0; l < kLanes && first + l < blocks; ++l)
        derived[first + l] = sums[l];
    }
  }
#else
  constexpr bool sha_instructions = false;
#endif
  for (size_t i = 0; i < blocks && !sha_instructions; ++i)
    derived[i] = DeriveBlock(states, salt, static_cast<uint32_t>(i + 1));
  for (size_t i = 0, done = 0; i < blocks; ++i) {
    Digest block;
    StoreDigest(derived[i], block.data());
    size_t part = std::min(kDigestSize, length - done);
    memcpy(keys.data() + done, block.data(), part);
    done += part;
  }
  return keys;
}

}  // namespace korvo
