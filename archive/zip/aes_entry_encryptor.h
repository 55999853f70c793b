// Encrypts the data of one AES-256 zip entry.
#ifndef KORVO_ARCHIVE_ZIP_AES_ENTRY_ENCRYPTOR_H_
#define KORVO_ARCHIVE_ZIP_AES_ENTRY_ENCRYPTOR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace korvo {

// An AES entry's stored data is its header (a random 16-byte salt and a
// 2-byte password check), the compressed data encrypted with AES-256 in
// counter mode (a little-endian block counter from 1), and the first 10
// bytes of HMAC-SHA1 over the encrypted data.
inline constexpr size_t kAesHeaderSize = 18;
inline constexpr size_t kAesCodeSize = 10;

class AesEntryEncryptor {
 public:
  AesEntryEncryptor();
  ~AesEntryEncryptor();
  AesEntryEncryptor(const AesEntryEncryptor&) = delete;
  AesEntryEncryptor& operator=(const AesEntryEncryptor&) = delete;

  // Picks a fresh random salt and derives the keys from `password`. Returns
  // false when the random source or the cipher fails.
  [[nodiscard]] bool Start(std::string_view password);
  // The salt and password check, to be stored before the encrypted data.
  // REQUIRES: Start succeeded.
  const std::array<uint8_t, kAesHeaderSize>& Header() const { return header_; }
  // Encrypts `length` bytes at `data` in place, continuing the previous
  // call's stream. Returns false when the cipher fails.
  [[nodiscard]] bool Encrypt(uint8_t* data, size_t length);
  // Returns the authentication code of everything encrypted, or an empty
  // vector when the digest fails. Ends the entry.
  std::vector<uint8_t> Finish();

 private:
  struct State;
  bool Refill();

  std::unique_ptr<State> state_;
  std::array<uint8_t, kAesHeaderSize> header_{};
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_AES_ENTRY_ENCRYPTOR_H_
