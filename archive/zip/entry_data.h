// Turns the stored bytes of one zip entry, held whole in memory, into its
// plain contents.
#ifndef KORVO_ARCHIVE_ZIP_ENTRY_DATA_H_
#define KORVO_ARCHIVE_ZIP_ENTRY_DATA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip/zip_library.h"

namespace korvo {

// Entries whose plain and stored sizes are both at most this many bytes are
// decoded whole in memory; larger ones stream. It bounds the memory one
// entry takes while it is decoded.
inline constexpr uint64_t kWholeEntryLimit = 8 * 1024 * 1024;

// How an entry's bytes are stored, from the archive's directory.
struct StoredForm {
  bool deflated = false;    // deflated, else stored as is
  uint16_t aes_method = 0;  // ZIP_EM_AES_128/192/256; 0: not encrypted
  bool check_crc = true;    // false for AES entries that carry no checksum
  uint32_t crc = 0;         // the checksum of the plain contents
  uint64_t size = 0;        // the size of the plain contents
};

// Returns true when entries of `form` with `stored_size` stored bytes can be
// decoded by DecodeEntryData.
bool DecodesWhole(const StoredForm& form, uint64_t stored_size);

// Decodes `stored`, the entry's bytes as they lie in the archive: decrypts
// AES entries with `password` (checking their authentication code), inflates
// deflated ones and compares size and checksum. On success returns
// kArchiveOk with the contents in `plain`. Returns kArchiveBadPassword for a
// missing or wrong password, kArchiveDataError for damaged or tampered
// data. Safe to call from several threads at once.
[[nodiscard]] ArchiveResult DecodeEntryData(const StoredForm& form,
                                            const std::string& password,
                                            std::vector<unsigned char> stored,
                                            std::vector<unsigned char>* plain);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ENTRY_DATA_H_
