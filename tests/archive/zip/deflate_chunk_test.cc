// Chunks deflated on their own join into one stream that zlib inflates to
// the whole.
#include "archive/zip/deflate_chunk.h"

#include <gtest/gtest.h>
#include <zlib.h>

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

struct JoinCase {
  const char* name;
  std::vector<std::string> chunks;
  int level;
};

class DeflateChunkTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(DeflateChunkTest, JoinedChunksInflateToTheWhole) {
  const JoinCase& c = GetParam();
  Bytes joined;
  std::string whole;
  for (size_t i = 0; i < c.chunks.size(); ++i) {
    Bytes stream = DeflateBuffer(BytesOf(c.chunks[i]), c.level);
    ASSERT_FALSE(stream.empty());
    if (i + 1 < c.chunks.size()) {
      ASSERT_TRUE(MakeJoinable(&stream)) << i;
    }
    joined.insert(joined.end(), stream.begin(), stream.end());
    whole += c.chunks[i];
  }
  EXPECT_TRUE(Inflate(joined, whole.size()) == whole);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeflateChunkTest,
    ::testing::Values(
        JoinCase{"TextChunks", {Text(300000), Text(123457), Text(99)}, 9},
        JoinCase{"RandomBetweenText",
                 {Text(70000), RandomBytes(200001, 7), Text(5000)},
                 9},
        JoinCase{"EmptyAndOneByteChunks", {"", "x", "", Text(1000)}, 9},
        JoinCase{"StoredBlocksAtLevelZero",
                 {RandomBytes(100000, 3), Text(70001), "tail"},
                 0},
        JoinCase{"FastestLevel", {Text(1 << 20), Text(777)}, 1}),
    NameBy(&JoinCase::name));

TEST(DeflateChunkTest, RefusesWhatIsNoCompleteStream) {
  Bytes stream = DeflateBuffer(BytesOf(Text(50000)), 9);
  Bytes cut(stream.begin(),
            stream.begin() + static_cast<long>(stream.size() / 2));
  Bytes before = cut;
  EXPECT_FALSE(MakeJoinable(&cut));
  EXPECT_EQ(cut, before);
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
