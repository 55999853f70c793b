// Creates a zip archive or adds files to one, over libzip.
#ifndef KORVO_ARCHIVE_ZIP_ZIP_WRITER_H_
#define KORVO_ARCHIVE_ZIP_ZIP_WRITER_H_

#include <string>
#include <vector>

#include "archive/zip/archive_progress.h"
#include "archive/zip/zip_library.h"

namespace korvo {

struct ZipRequest {
  std::string archive;
  std::vector<std::string> items;  // the file list's items
  int level = kBestCompression;    // 0 stores, 1 to 9 deflate
  std::string password;            // empty: no encryption
  // Threads that compress; 0 takes DefaultWorkerCount(). The archive's bytes
  // do not depend on it.
  int workers = 0;
};

// Adds what the items name to the archive (created when missing), replacing
// entries of the same name, with modification times and permission bits,
// AES-256 encrypted when a password is given. Files are compressed on
// `request.workers` threads while the archive is written. Tells `sink` the name
// of each file as it is compressed and the percentage of bytes done. libzip
// writes a temporary file and renames it at the end, so on any failure an
// existing archive stays as it was. Returns kArchiveOk or the failure.
[[nodiscard]] ArchiveResult WriteZipArchive(const ZipRequest& request,
                                            ArchiveProgressSink& sink);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ZIP_WRITER_H_
