// Whole-buffer deflate for the archive writer: a compressed entry is one
// buffer, or several independently compressed chunks that join into one
// deflate stream.
#ifndef KORVO_ARCHIVE_ZIP_DEFLATE_CHUNK_H_
#define KORVO_ARCHIVE_ZIP_DEFLATE_CHUNK_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvo {

// Returns the raw deflate stream of `data` at `level` (0 writes stored
// blocks, 1 to 12 compress harder and slower). The stream's last block is
// marked final. Uses a compressor kept per thread and level, so it is safe
// to call from several threads at once. An empty vector means out of memory.
std::vector<uint8_t> DeflateBuffer(std::span<const uint8_t> data, int level);

// Turns a complete raw deflate stream into one that another stream can
// follow: clears the final mark of its last block and ends it with an empty
// stored block, so that it ends on a byte boundary. The concatenation of
// such chunks and one last unchanged stream is one valid deflate stream of
// the concatenated data. Returns false when `stream` is no complete deflate
// stream (it is then left as it was).
[[nodiscard]] bool MakeJoinable(std::vector<uint8_t>* stream);

// Returns the CRC-32 of `data` continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data);

// Returns the CRC-32 of the concatenation of two parts from their CRCs and
// the length of the second.
uint32_t Crc32Combine(uint32_t first, uint32_t second, int64_t second_length);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_DEFLATE_CHUNK_H_
