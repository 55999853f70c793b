#include "archive/zip/aes_authentication.h"

#include <libdeflate.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/zip/aes_key_derivation.h"
#include "archive/zip/aes_key_stream.h"
#include "archive/zip/raw_inflater.h"

namespace korvo {

namespace {

// The stored form of a WinZip AES entry: salt, 2-byte password check, the
// encrypted data, then 10 bytes of HMAC-SHA1 over the encrypted data. The
// keys come from PBKDF2-HMAC-SHA1 with 1000 rounds.
constexpr size_t kCheckLength = 2;
constexpr size_t kCodeLength = 10;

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
  StoredBytes(const StoredBytes&) = delete;
  StoredBytes& operator=(const StoredBytes&) = delete;
  ~StoredBytes() {
    if (file_ != nullptr) zip_fclose(file_);
  }

  bool ok() const { return file_ != nullptr; }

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

// Derives the encryption key, the authentication key and the 2-byte
// password check, in that order, into `keys` (2 * key length + 2 bytes).
bool DeriveKeys(const std::string& password, const unsigned char* salt,
                size_t salt_length, std::vector<unsigned char>* keys) {
  std::vector<uint8_t> derived =
      DeriveZipAesKeys(password, {salt, salt_length}, keys->size());
  if (derived.size() != keys->size()) return false;
  std::copy(derived.begin(), derived.end(), keys->begin());
  OPENSSL_cleanse(derived.data(), derived.size());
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
  bool ok = stored.Read(header, salt_length + kCheckLength) &&
            DeriveKeys(password, header, salt_length, &keys);
  MacContext context = ok ? StartCode(keys.data() + key_length, key_length)
                          : MacContext(nullptr, EVP_MAC_CTX_free);
  OPENSSL_cleanse(keys.data(), keys.size());
  ok = context != nullptr &&
       FeedCode(stored, context.get(), st.comp_size - overhead) &&
       CodeMatches(stored, context.get());
  return ok ? kArchiveOk : kArchiveDataError;
}

bool IsReadableAesEntry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0) return false;
  bool aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
             KeyLength(st.encryption_method) != 0;
  bool method =
      (st.valid & ZIP_STAT_COMP_METHOD) &&
      (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
  return aes && method && (st.valid & ZIP_STAT_COMP_SIZE) &&
         (st.valid & ZIP_STAT_SIZE);
}

namespace {

// Encrypted bytes are read, authenticated and decrypted in parts of this
// size.
constexpr size_t kPartSize = 1024 * 1024;

}  // namespace

struct AesEntryReader::State {
  State(zip_t* archive, zip_uint64_t index) : stored(archive, index) {}

  bool Start(const unsigned char* keys, size_t key_length);
  bool Refill();
  int64_t Fail() {
    failed = true;
    return -1;
  }
  int64_t Finish();
  size_t Unpack(char* data, size_t length, bool* bad);

  StoredBytes stored;
  ZipAesKeyStream key_stream;
  MacContext mac{nullptr, EVP_MAC_CTX_free};
  std::unique_ptr<RawInflater> inflater;  // for deflated entries
  bool stream_ended = false;
  bool deflated = false;
  bool check_crc = false;
  uint32_t expected_crc = 0;
  uint32_t crc = 0;  // of stored entries; the inflater keeps its own
  uint64_t expected_size = 0;
  uint64_t produced = 0;
  uint64_t cipher_left = 0;
  // Not zero-filled: only the bytes read into it are used.
  std::unique_ptr<unsigned char[]> part{new unsigned char[kPartSize]};
  size_t part_at = 0;
  size_t part_end = 0;
  bool failed = false;
  bool finished = false;
};

bool AesEntryReader::State::Start(const unsigned char* keys,
                                  size_t key_length) {
  mac = StartCode(keys + key_length, key_length);
  if (mac == nullptr || !key_stream.Start(keys, key_length)) return false;
  if (deflated) inflater = std::make_unique<RawInflater>();
  return true;
}

// Reads the next part of the encrypted data, feeds it to the code and
// decrypts it.
bool AesEntryReader::State::Refill() {
  size_t length =
      static_cast<size_t>(std::min<uint64_t>(cipher_left, kPartSize));
  if (!stored.Read(part.get(), length) ||
      EVP_MAC_update(mac.get(), part.get(), length) != 1 ||
      !key_stream.Apply(part.get(), length)) {
    return false;
  }
  cipher_left -= length;
  part_at = 0;
  part_end = length;
  return true;
}

// Takes plain bytes out of the decrypted part; `bad` is set when the
// deflated data is damaged.
size_t AesEntryReader::State::Unpack(char* data, size_t length, bool* bad) {
  if (!deflated) {
    size_t n = std::min(length, part_end - part_at);
    memcpy(data, part.get() + part_at, n);
    part_at += n;
    return n;
  }
  if (stream_ended) {
    part_at = part_end;  // what follows the stream is only authenticated
    return 0;
  }
  inflater->Give(part.get() + part_at, part_end - part_at);
  int64_t n = inflater->Inflate(reinterpret_cast<uint8_t*>(data), length);
  part_at = part_end - inflater->Left();
  stream_ended = inflater->Ended();
  *bad = n < 0;
  return n < 0 ? 0 : static_cast<size_t>(n);
}

int64_t AesEntryReader::State::Finish() {
  unsigned char expected[kCodeLength];
  unsigned char full[EVP_MAX_MD_SIZE];
  size_t full_length = 0;
  if (deflated) crc = inflater->Crc();
  bool ok = (!deflated || stream_ended) && produced == expected_size &&
            (!check_crc || crc == expected_crc) &&
            stored.Read(expected, kCodeLength) &&
            EVP_MAC_final(mac.get(), full, &full_length, sizeof full) == 1 &&
            full_length >= kCodeLength &&
            CRYPTO_memcmp(full, expected, kCodeLength) == 0;
  if (!ok) return Fail();
  finished = true;
  return 0;
}

AesEntryReader::AesEntryReader() = default;
AesEntryReader::~AesEntryReader() = default;

ArchiveResult AesEntryReader::Open(zip_t* archive, zip_uint64_t index,
                                   const std::string& password) {
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0 ||
      !IsReadableAesEntry(archive, index)) {
    return kArchiveDataError;
  }
  size_t key_length = KeyLength(st.encryption_method);
  size_t salt_length = key_length / 2;
  size_t overhead = salt_length + kCheckLength + kCodeLength;
  if (st.comp_size < overhead) return kArchiveDataError;
  if (password.empty()) return kArchiveBadPassword;
  state_ = std::make_unique<State>(archive, index);
  State& s = *state_;
  s.deflated = st.comp_method == ZIP_CM_DEFLATE;
  s.check_crc = (st.valid & ZIP_STAT_CRC) && st.crc != 0;
  s.expected_crc = st.crc;
  s.expected_size = st.size;
  s.cipher_left = st.comp_size - overhead;
  unsigned char header[16 + kCheckLength];
  std::vector<unsigned char> keys(2 * key_length + kCheckLength);
  if (!s.stored.ok() || !s.stored.Read(header, salt_length + kCheckLength) ||
      !DeriveKeys(password, header, salt_length, &keys)) {
    return kArchiveDataError;
  }
  bool right = CRYPTO_memcmp(keys.data() + 2 * key_length, header + salt_length,
                             kCheckLength) == 0;
  bool started = right && s.Start(keys.data(), key_length);
  OPENSSL_cleanse(keys.data(), keys.size());
  if (!right) return kArchiveBadPassword;
  return started ? kArchiveOk : kArchiveDataError;
}

int64_t AesEntryReader::Read(char* data, size_t length) {
  State& s = *state_;
  if (s.failed) return -1;
  if (s.finished || length == 0) return 0;
  for (;;) {
    if (s.part_at == s.part_end && s.cipher_left > 0 && !s.Refill())
      return s.Fail();
    bool bad = false;
    size_t before = s.part_at;
    size_t n = s.Unpack(data, length, &bad);
    bool stuck = n == 0 && s.part_at == before && s.part_at != s.part_end;
    if (bad || stuck) return s.Fail();
    if (n > 0) {
      if (!s.deflated) s.crc = libdeflate_crc32(s.crc, data, n);
      s.produced += n;
      if (s.produced > s.expected_size) return s.Fail();
      return static_cast<int64_t>(n);
    }
    bool input_done = s.part_at == s.part_end && s.cipher_left == 0;
    if (input_done) return s.Finish();
  }
}

namespace {

// Compares the code over `data` with `expected` and decrypts `data` in
// place with the keys derived for this entry.
bool CheckAndDecrypt(const unsigned char* keys, size_t key_length,
                     unsigned char* data, size_t length,
                     const unsigned char* expected) {
  MacContext mac = StartCode(keys + key_length, key_length);
  unsigned char full[EVP_MAX_MD_SIZE];
  size_t full_length = 0;
  if (mac == nullptr || EVP_MAC_update(mac.get(), data, length) != 1 ||
      EVP_MAC_final(mac.get(), full, &full_length, sizeof full) != 1 ||
      full_length < kCodeLength ||
      CRYPTO_memcmp(full, expected, kCodeLength) != 0) {
    return false;
  }
  ZipAesKeyStream key_stream;
  return key_stream.Start(keys, key_length) && key_stream.Apply(data, length);
}

}  // namespace

ArchiveResult DecryptAesData(zip_uint16_t method, const std::string& password,
                             std::vector<unsigned char>* data) {
  size_t key_length = KeyLength(method);
  size_t salt_length = key_length / 2;
  size_t overhead = salt_length + kCheckLength + kCodeLength;
  if (key_length == 0 || data->size() < overhead) return kArchiveDataError;
  if (password.empty()) return kArchiveBadPassword;
  std::vector<unsigned char> keys(2 * key_length + kCheckLength);
  if (!DeriveKeys(password, data->data(), salt_length, &keys))
    return kArchiveDataError;
  ArchiveResult result = kArchiveBadPassword;
  unsigned char* body = data->data() + salt_length + kCheckLength;
  size_t length = data->size() - overhead;
  if (CRYPTO_memcmp(keys.data() + 2 * key_length, data->data() + salt_length,
                    kCheckLength) == 0) {
    result =
        CheckAndDecrypt(keys.data(), key_length, body, length, body + length)
            ? kArchiveOk
            : kArchiveDataError;
  }
  OPENSSL_cleanse(keys.data(), keys.size());
  if (result != kArchiveOk) return result;
  data->erase(data->begin() +
                  static_cast<ptrdiff_t>(length + salt_length + kCheckLength),
              data->end());
  data->erase(data->begin(), data->begin() + static_cast<ptrdiff_t>(
                                                 salt_length + kCheckLength));
  return kArchiveOk;
}

}  // namespace korvo
