#include "archive/zip/zip_error.h"

#include <zip.h>

namespace korvo {

ArchiveResult ArchiveResultFromZipError(int zip_error_code) {
  switch (zip_error_code) {
    case ZIP_ER_NOENT:
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      return kArchiveCannotOpen;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
      return kArchiveDamaged;
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return kArchiveBadPassword;
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return kArchiveDataError;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
      return kArchiveUnsupported;
    case ZIP_ER_INVAL:
      return kArchiveBadCall;
    default:
      return kArchiveWriteFailed;  // temporary file, write, rename, memory
  }
}

}  // namespace korvo
