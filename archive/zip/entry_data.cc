#include "archive/zip/entry_data.h"

#include <libdeflate.h>

#include <memory>

#include "archive/zip/aes_authentication.h"

namespace korvo {

namespace {

// The most the AES form adds to the stored bytes: salt, password check and
// authentication code.
constexpr uint64_t kAesOverhead = 16 + 2 + 10;

using Decompressor = std::unique_ptr<libdeflate_decompressor,
                                     decltype(&libdeflate_free_decompressor)>;

// One decompressor for each thread, made on first use: it holds large
// tables that are worth keeping between entries.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local Decompressor decompressor(libdeflate_alloc_decompressor(),
                                         libdeflate_free_decompressor);
  return decompressor.get();
}

// libdeflate fills the output exactly or fails: a stream that ends early,
// runs on past the size or is malformed all count as damaged data.
ArchiveResult Inflate(const std::vector<unsigned char>& stored,
                      std::vector<unsigned char>* plain) {
  libdeflate_decompressor* decompressor = ThreadDecompressor();
  if (decompressor == nullptr) return kArchiveWriteFailed;
  libdeflate_result result =
      libdeflate_deflate_decompress(decompressor, stored.data(), stored.size(),
                                    plain->data(), plain->size(), nullptr);
  return result == LIBDEFLATE_SUCCESS ? kArchiveOk : kArchiveDataError;
}

}  // namespace

bool DecodesWhole(const StoredForm& form, uint64_t stored_size) {
  uint64_t overhead = form.aes_method != 0 ? kAesOverhead : 0;
  return form.size <= kWholeEntryLimit &&
         stored_size <= kWholeEntryLimit + overhead;
}

ArchiveResult DecodeEntryData(const StoredForm& form,
                              const std::string& password,
                              std::vector<unsigned char> stored,
                              std::vector<unsigned char>* plain) {
  if (form.aes_method != 0) {
    ArchiveResult result = DecryptAesData(form.aes_method, password, &stored);
    if (result != kArchiveOk) return result;
  }
  if (form.deflated) {
    plain->resize(form.size);
    ArchiveResult result = Inflate(stored, plain);
    if (result != kArchiveOk) return result;
  } else if (stored.size() != form.size) {
    return kArchiveDataError;
  } else {
    *plain = std::move(stored);
  }
  if (form.check_crc &&
      libdeflate_crc32(0, plain->data(), plain->size()) != form.crc) {
    return kArchiveDataError;
  }
  return kArchiveOk;
}

}  // namespace korvo
