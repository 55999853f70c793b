#include "archive/zip/deflate_chunk.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <memory>

namespace korvo {

namespace {

constexpr int kMaxLevel = 12;

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// A compressor holds about a megabyte of match-finder tables: each worker
// thread keeps one per level instead of allocating it for every entry.
libdeflate_compressor* CompressorFor(int level) {
  thread_local std::array<Compressor, kMaxLevel + 1> compressors;
  Compressor& compressor = compressors[static_cast<size_t>(level)];
  if (compressor == nullptr)
    compressor.reset(libdeflate_alloc_compressor(level));
  return compressor.get();
}

// Where the block that ends the stream begins, as a bit offset, and where
// the stream ends. zlib's inflate with Z_BLOCK stops after every block; its
// data_type then tells how many bits it took in are still unused, whether
// it stopped between blocks (128) and whether the block it decoded carries
// the final mark (64).
struct StreamShape {
  uint64_t last_block_bit = 0;
  uint64_t end_bit = 0;
};

bool FindLastBlock(const std::vector<uint8_t>& stream, StreamShape* shape) {
  z_stream inflater{};
  if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return false;
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  std::array<Bytef, 32768> scratch;
  int result = Z_OK;
  uint64_t block_start = 0;
  while (result == Z_OK) {
    inflater.next_out = scratch.data();
    inflater.avail_out = static_cast<uInt>(scratch.size());
    result = inflate(&inflater, Z_BLOCK);
    uint64_t bit =
        inflater.total_in * 8 - static_cast<uint64_t>(inflater.data_type & 7);
    bool between_blocks = (inflater.data_type & 128) != 0;
    bool in_last = (inflater.data_type & 64) != 0;
    if (between_blocks && !in_last) block_start = bit;
    // The stop right after the final block's end tells where the stream
    // ends; at Z_STREAM_END the unused bits of the last byte are dropped.
    if (between_blocks && in_last) shape->end_bit = bit;
  }
  shape->last_block_bit = block_start;
  bool whole = result == Z_STREAM_END && inflater.avail_in == 0;
  inflateEnd(&inflater);
  return whole;
}

}  // namespace

std::vector<uint8_t> DeflateBuffer(std::span<const uint8_t> data, int level) {
  libdeflate_compressor* compressor = CompressorFor(level);
  if (compressor == nullptr) return {};
  std::vector<uint8_t> out(
      libdeflate_deflate_compress_bound(compressor, data.size()));
  size_t length = libdeflate_deflate_compress(
      compressor, data.data(), data.size(), out.data(), out.size());
  out.resize(length);
  return out;
}

// The final mark is the first bit of the last block's header. The empty
// stored block that follows is three zero header bits, zero bits up to the
// next byte and then the lengths 0000 and FFFF.
bool MakeJoinable(std::vector<uint8_t>* stream) {
  StreamShape shape;
  if (!FindLastBlock(*stream, &shape)) return false;
  (*stream)[shape.last_block_bit / 8] &=
      static_cast<uint8_t>(~(1u << (shape.last_block_bit % 8)));
  uint64_t spare_bits = stream->size() * 8 - shape.end_bit;
  if (spare_bits > 0) {
    stream->back() &= static_cast<uint8_t>((1u << (8 - spare_bits)) - 1);
  }
  if (spare_bits < 3) stream->push_back(0);
  stream->insert(stream->end(), {0x00, 0x00, 0xFF, 0xFF});
  return true;
}

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, int64_t second_length) {
  return static_cast<uint32_t>(
      crc32_combine64(first, second, static_cast<z_off64_t>(second_length)));
}

}  // namespace korvo
