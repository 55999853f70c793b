// The key stream of AES zip entries: counter mode in the zip form, where
// each 16-byte block of data is XORed with the AES encryption of its block
// number, counted from 1 and stored little-endian in the block's first 8
// bytes. Encrypting and decrypting are the same operation.
#ifndef KORVO_ARCHIVE_ZIP_AES_KEY_STREAM_H_
#define KORVO_ARCHIVE_ZIP_AES_KEY_STREAM_H_

#include <array>
#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace korvo {

class ZipAesKeyStream {
 public:
  ZipAesKeyStream();
  ~ZipAesKeyStream();
  ZipAesKeyStream(const ZipAesKeyStream&) = delete;
  ZipAesKeyStream& operator=(const ZipAesKeyStream&) = delete;

  // Takes the AES key (16, 24 or 32 bytes) and starts the count at 1.
  // Returns false when the cipher cannot be set up.
  [[nodiscard]] bool Start(const uint8_t* key, size_t key_length);
  // XORs `length` bytes at `data` in place with the stream, going on where
  // the previous call stopped. Returns false when the cipher fails.
  [[nodiscard]] bool Apply(uint8_t* data, size_t length);

 private:
  // Blocks encrypted in one cipher call.
  static constexpr size_t kBlocks = 256;
  static constexpr size_t kBlockSize = 16;

  bool Refill();

  evp_cipher_ctx_st* cipher_;
  uint64_t counter_ = 0;
  std::array<uint8_t, kBlocks * kBlockSize> counters_{};
  std::array<uint8_t, kBlocks * kBlockSize> stream_{};
  size_t used_ = stream_.size();
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_AES_KEY_STREAM_H_
