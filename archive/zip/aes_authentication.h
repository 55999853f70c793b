// Reads AES-encrypted zip entries and checks their authentication code.
#ifndef KORVO_ARCHIVE_ZIP_AES_AUTHENTICATION_H_
#define KORVO_ARCHIVE_ZIP_AES_AUTHENTICATION_H_

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip/zip_library.h"

namespace korvo {

// Returns true when entry `index` of `archive` uses AES encryption in the
// form that stores no checksum (a checksum field of 0), whose data only the
// authentication code protects. libzip 1.7 still compares such entries with
// the checksum 0 and reports a checksum error at their end.
bool HasAesWithoutChecksum(zip_t* archive, zip_uint64_t index);

// Reads entry `index` as stored and compares its authentication code with
// the one `password` gives for its encrypted data. Returns kArchiveOk when
// they agree, kArchiveDataError when they differ or the entry cannot be read.
[[nodiscard]] ArchiveResult VerifyAesAuthentication(
    zip_t* archive, zip_uint64_t index, const std::string& password);

// Returns true when entry `index` is AES-encrypted and stored or deflated,
// the methods AesEntryReader unpacks.
bool IsReadableAesEntry(zip_t* archive, zip_uint64_t index);

// Decrypts the stored bytes of an AES entry held whole in memory: salt,
// password check, encrypted data and authentication code, for key method
// `method` (ZIP_EM_AES_128, _192 or _256). Derives the keys once, checks the
// password, compares the code over the encrypted data and decrypts it. On
// success returns kArchiveOk and leaves in `data` only the decrypted (still
// compressed) bytes. Returns kArchiveDataError when the bytes are too few
// for the form or the code differs, kArchiveBadPassword when the password is
// missing or wrong; `data` is then unspecified.
[[nodiscard]] ArchiveResult DecryptAesData(zip_uint16_t method,
                                           const std::string& password,
                                           std::vector<unsigned char>* data);

// Reads one AES entry in a single pass over its stored bytes: derives the
// keys from the password once, checks the password, feeds the encrypted
// data to the authentication code while decrypting and inflating it, and
// at the end compares the code (and the checksum, when the entry has one).
// libzip alone would leave the code of a deflated entry unchecked.
class AesEntryReader {
 public:
  AesEntryReader();
  ~AesEntryReader();
  AesEntryReader(const AesEntryReader&) = delete;
  AesEntryReader& operator=(const AesEntryReader&) = delete;

  // Opens entry `index`. Returns kArchiveOk, kArchiveBadPassword (missing
  // or wrong password) or kArchiveDataError (the entry cannot be read).
  [[nodiscard]] ArchiveResult Open(zip_t* archive, zip_uint64_t index,
                                   const std::string& password);
  // Reads up to `length` bytes of the plain data into `data`. Returns the
  // number read, 0 once everything is read and checked, or -1 when the data
  // is damaged or tampered with (kArchiveDataError).
  int64_t Read(char* data, size_t length);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_AES_AUTHENTICATION_H_
