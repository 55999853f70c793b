#include "archive/zip/aes_key_stream.h"

#include <openssl/evp.h>

#include <algorithm>

namespace korvo {

namespace {

const EVP_CIPHER* BlockCipher(size_t key_length) {
  switch (key_length) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    default:
      return EVP_aes_256_ecb();
  }
}

}  // namespace

ZipAesKeyStream::ZipAesKeyStream() : cipher_(EVP_CIPHER_CTX_new()) {}

ZipAesKeyStream::~ZipAesKeyStream() { EVP_CIPHER_CTX_free(cipher_); }

bool ZipAesKeyStream::Start(const uint8_t* key, size_t key_length) {
  counter_ = 0;
  used_ = stream_.size();
  return cipher_ != nullptr &&
         EVP_EncryptInit_ex(cipher_, BlockCipher(key_length), nullptr, key,
                            nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(cipher_, 0) == 1;
}

bool ZipAesKeyStream::Apply(uint8_t* data, size_t length) {
  for (size_t done = 0; done < length;) {
    if (used_ == stream_.size() && !Refill()) return false;
    size_t part = std::min(length - done, stream_.size() - used_);
    for (size_t i = 0; i < part; ++i) data[done + i] ^= stream_[used_ + i];
    used_ += part;
    done += part;
  }
  return true;
}

// Encrypts the next block numbers into the stream.
bool ZipAesKeyStream::Refill() {
  for (size_t block = 0; block < kBlocks; ++block) {
    uint64_t number = ++counter_;
    for (size_t i = 0; i < 8; ++i) {
      counters_[block * kBlockSize + i] =
          static_cast<uint8_t>(number >> (8 * i));
    }
  }
  int length = 0;
  used_ = 0;
  return EVP_EncryptUpdate(cipher_, stream_.data(), &length, counters_.data(),
                           static_cast<int>(counters_.size())) == 1 &&
         static_cast<size_t>(length) == stream_.size();
}

}  // namespace korvo
