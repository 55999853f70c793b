// Checks where a zip archive's directory says its entries lie, before any
// entry is extracted.
#ifndef KORVO_ARCHIVE_ZIP_ZIP_LAYOUT_H_
#define KORVO_ARCHIVE_ZIP_ZIP_LAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip/zip_library.h"

namespace korvo {

// Where one entry's stored bytes lie in the archive.
struct ZipEntryPlace {
  uint64_t data_start = 0;  // just past its local header
  uint64_t comp_size = 0;   // the stored size the directory gives
};

// Reads the central directory of the archive at `path` and each entry's
// local header. Returns kArchiveDamaged when the directory is inconsistent:
// an entry or its data lying past the directory or the end of the file, a
// local header missing or naming another entry, a count that does not
// agree, or two entries whose headers and data overlap (one stream read as
// many files, which can fill a disk from a small archive). Returns
// kArchiveCannotOpen when the file cannot be read, and kArchiveOk otherwise,
// also for a file without an end record (libzip then says it is no archive).
// With kArchiveOk, `places` (when given) holds where each entry's data lies,
// in the order of the central directory; it is empty for a file without an
// end record.
[[nodiscard]] ArchiveResult CheckZipLayout(
    const std::string& path, std::vector<ZipEntryPlace>* places = nullptr);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ZIP_LAYOUT_H_
