// Checks where a zip archive's directory says its entries lie, before any
// entry is extracted.
#ifndef KORVO_ARCHIVE_ZIP_ZIP_LAYOUT_H_
#define KORVO_ARCHIVE_ZIP_ZIP_LAYOUT_H_

#include <string>

#include "archive/zip/zip_library.h"

namespace korvo {

// Reads the central directory of the archive at `path` and each entry's
// local header. Returns kArchiveDamaged when the directory is inconsistent:
// an entry or its data lying past the directory or the end of the file, a
// local header missing or naming another entry, a count that does not
// agree, or two entries whose headers and data overlap (one stream read as
// many files, which can fill a disk from a small archive). Returns
// kArchiveCannotOpen when the file cannot be read, and kArchiveOk otherwise,
// also for a file without an end record (libzip then says it is no archive).
[[nodiscard]] ArchiveResult CheckZipLayout(const std::string& path);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ZIP_LAYOUT_H_
