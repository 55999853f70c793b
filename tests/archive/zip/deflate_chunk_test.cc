// Chunks deflated side by side join into one stream that zlib inflates to
// the whole.
#include "archive/zip/deflate_chunk.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_names.h"
#include "tests/support/toolkit.h"

namespace korvo::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string Text(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "row " + std::to_string(i * 7919 % 10007) + " of the table\n";
  text.resize(size);
  return text;
}

// Inflates a raw deflate stream; "" with a marker when it is invalid.
std::string Inflate(const Bytes& stream, size_t expected) {
  z_stream inflater{};
  EXPECT_EQ(inflateInit2(&inflater, -MAX_WBITS), Z_OK);
  std::string out(expected + 16, '\0');
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = reinterpret_cast<Bytef*>(out.data());
  inflater.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&inflater, Z_FINISH);
  out.resize(inflater.total_out);
  bool whole = result == Z_STREAM_END && inflater.avail_in == 0;
  inflateEnd(&inflater);
  return whole ? out : "<invalid stream>";
}

// Deflates `chunks` as the parts of one stream, each given the end of what
// came before it as its window.
Bytes JoinParts(const std::vector<std::string>& chunks, int level) {
  Bytes joined;
  std::string before;
  for (size_t i = 0; i < chunks.size(); ++i) {
    Bytes window = BytesOf(before.substr(
        before.size() - std::min(before.size(), kDeflateWindow)));
    Bytes part = DeflatePart(window, BytesOf(chunks[i]), level,
                             i + 1 == chunks.size());
    EXPECT_FALSE(part.empty()) << i;
    joined.insert(joined.end(), part.begin(), part.end());
    before += chunks[i];
  }
  return joined;
}

struct JoinCase {
  const char* name;
  std::vector<std::string> chunks;
  int level;
};

class DeflateChunkTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(DeflateChunkTest, JoinedPartsInflateToTheWhole) {
  const JoinCase& c = GetParam();
  std::string whole;
  for (const std::string& chunk : c.chunks) whole += chunk;
  EXPECT_TRUE(Inflate(JoinParts(c.chunks, c.level), whole.size()) == whole);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeflateChunkTest,
    ::testing::Values(
        JoinCase{"TextChunks", {Text(300000), Text(123457), Text(99)}, 9},
        JoinCase{"RandomBetweenText",
                 {Text(70000), RandomBytes(200001, 7), Text(5000)},
                 9},
        JoinCase{"EmptyAndOneByteChunks", {"", "x", "", Text(1000)}, 9},
        JoinCase{"ChunksShorterThanTheWindow",
                 {Text(5000), Text(7000), Text(40000), Text(3)},
                 9},
        JoinCase{"StoredBlocksAtLevelZero",
                 {RandomBytes(100000, 3), Text(70001), "tail"},
                 0},
        JoinCase{"FastestLevel", {Text(1 << 20), Text(777)}, 1}),
    NameBy(&JoinCase::name));

// Data that repeats every 20,000 bytes: each part refers back into the one
// before it, so the parts pack as tightly as one stream, where parts
// compressed blind would each spell out the repeated bytes again.
TEST(DeflateChunkTest, PartsPackAsTightlyAsOneStream) {
  std::string block = RandomBytes(20000, 5), whole;
  while (whole.size() < 1'000'000) whole += block;
  std::vector<std::string> chunks;
  for (size_t at = 0; at < whole.size(); at += 250'000)
    chunks.push_back(whole.substr(at, 250'000));
  Bytes one = DeflatePart({}, BytesOf(whole), 9, true);
  Bytes joined = JoinParts(chunks, 9);
  EXPECT_LT(joined.size(), one.size() + 64);
  EXPECT_TRUE(Inflate(joined, whole.size()) == whole);
}

TEST(DeflateChunkTest, AWholeBufferIsOneFinishedStream) {
  std::string text = Text(50000);
  Bytes stream = DeflateBuffer(BytesOf(text), 8);
  EXPECT_LT(stream.size(), text.size() / 4);
  EXPECT_TRUE(Inflate(stream, text.size()) == text);
}

TEST(DeflateChunkTest, CombinedCrcsEqualTheCrcOfTheWhole) {
  Bytes first = BytesOf(Text(12345)), second = BytesOf(RandomBytes(54321, 9));
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  EXPECT_EQ(Crc32Combine(Crc32(0, first), Crc32(0, second),
                         static_cast<int64_t>(second.size())),
            Crc32(0, whole));
  EXPECT_EQ(Crc32(0, whole),
            crc32(0, whole.data(), static_cast<uInt>(whole.size())));
}

}  // namespace
}  // namespace korvo::testing
