// Inflates one raw deflate stream that arrives in pieces, keeping the
// checksum of what it produced, for entries too large to decode whole.
#ifndef KORVO_ARCHIVE_ZIP_RAW_INFLATER_H_
#define KORVO_ARCHIVE_ZIP_RAW_INFLATER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

struct inflate_state;

namespace korvo {

class RawInflater {
 public:
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // The next `length` bytes (at most 1 GiB) of the stream; they must stay
  // valid until Left() is 0 or the stream has ended.
  void Give(const uint8_t* data, size_t length);
  // The bytes given and not yet taken.
  size_t Left() const;
  // Inflates into `out`, at most `length` bytes. Returns the number
  // produced (0 when it needs more input or the stream has ended), or -1
  // when the stream is damaged.
  int64_t Inflate(uint8_t* out, size_t length);
  // True once the stream's last block is complete and all of it produced.
  bool Ended() const;
  // The checksum (CRC-32) of everything produced so far.
  uint32_t Crc() const;

 private:
  std::unique_ptr<inflate_state> state_;
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_RAW_INFLATER_H_
