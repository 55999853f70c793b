// Derives the keys of AES-encrypted zip entries from a password.
#ifndef KORVO_ARCHIVE_ZIP_AES_KEY_DERIVATION_H_
#define KORVO_ARCHIVE_ZIP_AES_KEY_DERIVATION_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvo {

// The rounds of key derivation that every AES zip entry uses.
inline constexpr int kZipAesRounds = 1000;

// Returns `length` bytes of PBKDF2-HMAC-SHA1 over `password` and `salt` with
// kZipAesRounds rounds: the same bytes as OpenSSL's PKCS5_PBKDF2_HMAC with
// SHA-1. An AES zip entry takes its encryption key, its authentication key
// and its 2-byte password check from them, in that order. Safe to call from
// several threads at once.
std::vector<uint8_t> DeriveZipAesKeys(std::string_view password,
                                      std::span<const uint8_t> salt,
                                      size_t length);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_AES_KEY_DERIVATION_H_
