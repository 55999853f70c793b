#include "archive/zip/deflate_chunk.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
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

// A zlib compressor at one level, for the parts of long streams. Level 9
// with the largest hash tables (memory level 9) is zip's -9 with a little
// more room for each block's symbols, which packs a shade tighter.
class PartCompressor {
 public:
  explicit PartCompressor(int level) {
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~PartCompressor() {
    if (ready_) deflateEnd(&stream_);
  }
  PartCompressor(const PartCompressor&) = delete;
  PartCompressor& operator=(const PartCompressor&) = delete;

  std::vector<uint8_t> Compress(std::span<const uint8_t> window,
                                std::span<const uint8_t> data, bool last) {
    if (!ready_ || deflateReset(&stream_) != Z_OK) return {};
    if (!window.empty() &&
        deflateSetDictionary(&stream_, window.data(),
                             static_cast<uInt>(window.size())) != Z_OK) {
      return {};
    }
    // The bound covers a finished stream; the empty stored block that ends
    // a part that is not the last takes at most a few bytes more.
    std::vector<uint8_t> out(deflateBound(&stream_, data.size()) + 16);
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      size_t done = stream_.total_out;
      stream_.next_out = out.data() + done;
      stream_.avail_out = static_cast<uInt>(out.size() - done);
      int result = deflate(&stream_, flush);
      if (result == Z_STREAM_END ||
          (result == Z_OK && !last && stream_.avail_out > 0)) {
        break;
      }
      if (result != Z_OK && result != Z_BUF_ERROR) return {};
      out.resize(out.size() * 2);
    }
    out.resize(stream_.total_out);
    return out;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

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

std::vector<uint8_t> DeflatePart(std::span<const uint8_t> window,
                                 std::span<const uint8_t> data, int level,
                                 bool last) {
  thread_local std::array<std::unique_ptr<PartCompressor>, Z_BEST_COMPRESSION + 1>
      compressors;
  level = std::clamp(level, 0, Z_BEST_COMPRESSION);
  auto& compressor = compressors[static_cast<size_t>(level)];
  if (compressor == nullptr) compressor = std::make_unique<PartCompressor>(level);
  if (window.size() > kDeflateWindow) window = window.last(kDeflateWindow);
  return compressor->Compress(window, data, last);
}

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, int64_t second_length) {
  return static_cast<uint32_t>(
      crc32_combine64(first, second, static_cast<z_off64_t>(second_length)));
}

}  // namespace korvo
