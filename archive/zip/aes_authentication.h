// Checks the authentication code of an AES-encrypted zip entry.
#ifndef KORVO_ARCHIVE_ZIP_AES_AUTHENTICATION_H_
#define KORVO_ARCHIVE_ZIP_AES_AUTHENTICATION_H_

#include <zip.h>

#include <string>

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

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_AES_AUTHENTICATION_H_
