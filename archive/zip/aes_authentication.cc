#include "archive/zip/aes_authentication.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace korvo {

namespace {

// The stored form of a WinZip AES entry: salt, 2-byte password check, the
// encrypted data, then 10 bytes of HMAC-SHA1 over the encrypted data. The
// keys come from PBKDF2-HMAC-SHA1 with 1000 rounds.
constexpr size_t kCheckLength = 2;
constexpr size_t kCodeLength = 10;
constexpr int kKeyRounds = 1000;

size_t KeyLength(zip_uint16_t method) {
  switch (method) {
    case ZIP_EM_AES_128:
      return 16;
    case ZIP_EM_AES_192:
      return 24;
    case ZIP_EM_AES_256:
      return 32;
    default:
      return 0;
  }
}

// Reads an entry's stored bytes in order, exactly as many as asked. For a
// stored (not deflated) entry libzip also runs its checksum over these bytes,
// which would fail at their end; they are never read to the end here.
class StoredBytes {
 public:
  StoredBytes(zip_t* archive, zip_uint64_t index)
      : file_(zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED)) {}
  ~StoredBytes() {
    if (file_ != nullptr) zip_fclose(file_);
  }

  bool Read(unsigned char* data, size_t length) {
    size_t done = 0;
    zip_int64_t n = 0;
    while (file_ != nullptr && done < length &&
           (n = zip_fread(file_, data + done, length - done)) > 0) {
      done += static_cast<size_t>(n);
    }
    return done == length;
  }

 private:
  zip_file_t* file_;
};

using Mac = std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

MacContext StartCode(const unsigned char* key, size_t key_length) {
  Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
  MacContext context(mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac.get()),
                     EVP_MAC_CTX_free);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end()};
  if (context != nullptr &&
      EVP_MAC_init(context.get(), key, key_length, params) != 1) {
    context.reset();
  }
  return context;
}

// Feeds `length` encrypted bytes to the code, in blocks.
bool FeedCode(StoredBytes& stored, EVP_MAC_CTX* context, zip_uint64_t length) {
  std::vector<unsigned char> block(64 * 1024);
  while (length > 0) {
    size_t part =
        static_cast<size_t>(std::min<zip_uint64_t>(length, block.size()));
    if (!stored.Read(block.data(), part) ||
        EVP_MAC_update(context, block.data(), part) != 1) {
      return false;
    }
    length -= part;
  }
  return true;
}

bool CodeMatches(StoredBytes& stored, EVP_MAC_CTX* context) {
  unsigned char expected[kCodeLength];
  unsigned char full[EVP_MAX_MD_SIZE];
  size_t full_length = 0;
  return stored.Read(expected, kCodeLength) &&
         EVP_MAC_final(context, full, &full_length, sizeof full) == 1 &&
         full_length >= kCodeLength &&
         CRYPTO_memcmp(full, expected, kCodeLength) == 0;
}

}  // namespace

bool HasAesWithoutChecksum(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0) return false;
  bool aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
             KeyLength(st.encryption_method) != 0;
  return aes && (st.valid & ZIP_STAT_CRC) && st.crc == 0;
}

ArchiveResult VerifyAesAuthentication(zip_t* archive, zip_uint64_t index,
                                      const std::string& password) {
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0) return kArchiveDataError;
  size_t key_length = KeyLength(st.encryption_method);
  size_t salt_length = key_length / 2;
  size_t overhead = salt_length + kCheckLength + kCodeLength;
  if (key_length == 0 || !(st.valid & ZIP_STAT_COMP_SIZE) ||
      st.comp_size < overhead) {
    return kArchiveDataError;
  }
  StoredBytes stored(archive, index);
  unsigned char header[16 + kCheckLength];
  std::vector<unsigned char> keys(2 * key_length + kCheckLength);
  bool ok =
      stored.Read(header, salt_length + kCheckLength) &&
      PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                             header, static_cast<int>(salt_length), kKeyRounds,
                             static_cast<int>(keys.size()), keys.data()) == 1;
  MacContext context = ok ? StartCode(keys.data() + key_length, key_length)
                          : MacContext(nullptr, EVP_MAC_CTX_free);
  OPENSSL_cleanse(keys.data(), keys.size());
  ok = context != nullptr &&
       FeedCode(stored, context.get(), st.comp_size - overhead) &&
       CodeMatches(stored, context.get());
  return ok ? kArchiveOk : kArchiveDataError;
}

}  // namespace korvo
