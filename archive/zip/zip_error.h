// Turns libzip's error codes into the zip layer's results.
#ifndef KORVO_ARCHIVE_ZIP_ZIP_ERROR_H_
#define KORVO_ARCHIVE_ZIP_ZIP_ERROR_H_

#include "archive/zip/zip_library.h"

namespace korvo {

// Returns the ArchiveResult for libzip error code `zip_error_code`
// (a ZIP_ER_ value); never kArchiveOk.
ArchiveResult ArchiveResultFromZipError(int zip_error_code);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ZIP_ERROR_H_
