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

// A zlib compressor at one level, for the parts of long streams. Memory
// level 9 gives blocks of up to 32K symbols, as zip's -9 writes them
// (zlib's default is half that), and a larger hash table; at level 9 the
// parts then pack as tightly as zip's -9.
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
      if (result == Z_STREAM_END) break;
      if (result == Z_STREAM_ERROR) return {};
      // Room left over: a flush is complete, a finish cannot be.
      if (stream_.avail_out > 0) {
        if (last) return {};
        break;
      }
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
