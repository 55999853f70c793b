// Extracts entries of a zip archive into a directory, over libzip.
#ifndef KORVO_ARCHIVE_ZIP_ZIP_EXTRACTOR_H_
#define KORVO_ARCHIVE_ZIP_ZIP_EXTRACTOR_H_

#include <string>
#include <vector>

#include "archive/zip/archive_progress.h"
#include "archive/zip/zip_library.h"

namespace korvo {

struct UnzipRequest {
  std::string archive;
  std::string destination;            // empty: the current directory
  std::vector<std::string> patterns;  // matched against entry names
  std::string password;               // empty: none
  bool overwrite = false;             // replace files that exist
  bool junk_paths = false;  // every file directly into the destination
};

// Extracts the entries that match the patterns into the destination, which
// is created when missing. Files get their modification times and permission
// bits (never set-user-ID, set-group-ID or sticky); directories of the entry
// paths are created unless `junk_paths` is set. A file that exists is kept
// (and `sink` told so) unless `overwrite` is set.
//
// Nothing is written outside the destination: entries with absolute paths,
// ".." components or drive letters, and links, are refused (and reported to
// `sink`), and no link on the way is followed. Each file is written under a
// temporary name in its directory and renamed when complete, so a failed
// file leaves nothing behind under its name.
//
// Entries may be decoded and written on worker threads, several at once;
// `sink` is called on the calling thread only, entry by entry in archive
// order, and files take their names in that order, so that a failure
// leaves the files of the entries before it and nothing of those after.
//
// Returns kArchiveOk when every matching entry was extracted or kept. A
// missing, damaged or undecryptable archive, or a failed write, stops the
// extraction with its result; a refused entry gives kArchiveUnsafeEntry and
// an item that matched no entry kArchiveNothingMatched once the rest is done.
[[nodiscard]] ArchiveResult ExtractZipArchive(const UnzipRequest& request,
                                              ArchiveProgressSink& sink);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ZIP_EXTRACTOR_H_
