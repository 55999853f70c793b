// Whole-buffer deflate for the archive writer: a compressed entry is one
// buffer, or several chunks compressed side by side that join into one
// deflate stream.
#ifndef KORVO_ARCHIVE_ZIP_DEFLATE_CHUNK_H_
#define KORVO_ARCHIVE_ZIP_DEFLATE_CHUNK_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvo {

// How far back a deflate stream can refer: what a chunk needs to see of the
// data before it.
inline constexpr size_t kDeflateWindow = 32 * 1024;

// Returns the raw deflate stream of `data` at `level` (0 writes stored
// blocks, 1 to 12 compress harder and slower). The stream's last block is
// marked final. Uses a compressor kept per thread and level, so it is safe
// to call from several threads at once. An empty vector means out of memory.
std::vector<uint8_t> DeflateBuffer(std::span<const uint8_t> data, int level);

// Returns `data` deflated at `level` (0 to 9, as zip's -0 to -9) as one part
// of a longer raw deflate stream. `window` is the end of what the stream
// held before this part (at most kDeflateWindow bytes, empty for the first
// part): the part may refer back into it, so that chunks compressed apart
// pack as tightly as one stream. A part that is not `last` ends on a byte
// boundary with an empty stored block, for the next part to follow; the
// last one ends the stream. Safe to call from several threads at once. An
// empty vector means out of memory.
std::vector<uint8_t> DeflatePart(std::span<const uint8_t> window,
                                 std::span<const uint8_t> data, int level,
                                 bool last);

// Returns the CRC-32 of `data` continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data);

// Returns the CRC-32 of the concatenation of two parts from their CRCs and
// the length of the second.
uint32_t Crc32Combine(uint32_t first, uint32_t second, int64_t second_length);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_DEFLATE_CHUNK_H_
