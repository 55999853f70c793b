// The zip layer: the calls that the ZIPIT and UNZIP commands make to create,
// extend and extract zip archives. Each command makes setting calls and then
// one execute call; settings serve that one execute call only.
//
// While an execute call runs, the layer sends two registered window messages
// to the window given to its init calls: "LSZI" (information), whose lparam
// points to a zero-terminated text of at most 255 characters naming what is
// being worked on, and "LSZP" (progress), whose wparam is the percentage of
// the bytes done, 0 to 100.
#ifndef KORVO_ARCHIVE_ZIP_ZIP_LIBRARY_H_
#define KORVO_ARCHIVE_ZIP_ZIP_LIBRARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

inline constexpr char kArchiveInfoMessageName[] = "LSZI";
inline constexpr char kArchiveProgressMessageName[] = "LSZP";
inline constexpr size_t kArchiveInfoTextWidth = 255;

// The action values of the execute calls.
inline constexpr int32_t kZipAddOrReplace =
    2;  // add files, replacing same-named entries
inline constexpr int32_t kUnzipExtract = 3;  // extract the matching entries
// The compression level of LSZIP_EXECUTE: 0 stores, 1 to 9 deflate levels.
inline constexpr int32_t kBestCompression = 9;

// Bits of the flags word of LSZIP_EXECUTE.
inline constexpr int32_t kZipEncrypt =
    16;  // encrypt entries with the password (AES-256)
// Bits of the flags word of LSUZ_EXECUTE.
inline constexpr int32_t kUnzipOverwrite = 2;  // replace files that exist
inline constexpr int32_t kUnzipJunkPaths =
    16;  // every file directly into the destination

// Results of the execute calls: 0 is success, every other value a failure.
enum ArchiveResult : int32_t {
  kArchiveOk = 0,
  kArchiveCannotOpen =
      1,                // the archive is missing or cannot be read or created
  kArchiveDamaged = 2,  // not a zip archive, or its directory is damaged
  kArchiveBadPassword =
      3,  // an entry is encrypted and the password is missing or wrong
  kArchiveUnsafeEntry =
      4,  // an entry would land outside the destination or is a link; refused
  kArchiveWriteFailed =
      5,  // a file, directory or the archive could not be written
  kArchiveNothingMatched = 6,  // an item of the file list matched nothing
  kArchiveDataError =
      7,  // an entry's data is damaged (checksum or inflate error)
  kArchiveReadFailed = 8,  // a file to be added could not be read
  kArchiveBadCall = 9,  // an unknown action or level, or a setting is missing
  kArchiveUnsupported =
      10,  // an entry uses a compression or encryption method not supported
  kArchiveCancelled = 11,  // a close-down request stopped the call
  kArchiveModuleMissing =
      12,  // the module that holds the layer could not be loaded (TakeNotes
           // tells why)
};

// Where the layer's messages go: the window whose handle the init calls
// were given.
class ArchiveWindow {
 public:
  virtual ~ArchiveWindow() = default;
  // Returns the message number registered for `name`; the same name always
  // gives the same number, also to the window's own registration.
  virtual uint32_t RegisterWindowMessage(std::string_view name) = 0;
  // Delivers a message to window `handle` and returns when it is handled.
  virtual intptr_t SendWindowMessage(int32_t handle, uint32_t message,
                                     uintptr_t wparam, intptr_t lparam) = 0;
};

class ZipLibrary {
 public:
  virtual ~ZipLibrary() = default;

  // Prepares archive creation to report to window `handle`. Returns 1 on
  // success, 0 when the handle is 0.
  virtual int32_t LSZIP_INIT(int32_t handle) = 0;
  // Sets the files to add: items separated by ";", each a file, a directory
  // (taken with its whole tree) or a pattern with *, ? and [...] in its last
  // component. Starts a new set of settings. Returns 0 for an empty list.
  virtual int32_t LSZIP_INCLUDE(const std::string& file_list) = 0;
  // Sets the password that encryption uses; empty clears it. Returns 1.
  virtual int32_t LSZIP_PASSWORD(const std::string& password) = 0;
  // Adds the included files to `archive` (created when missing) with action
  // kZipAddOrReplace at deflate `level` (0 stores); `flags` kZipEncrypt
  // encrypts with the password. On any failure an existing archive is left
  // as it was. Returns kArchiveOk or another ArchiveResult. The settings are
  // cleared afterwards.
  virtual int32_t LSZIP_EXECUTE(const std::string& archive, int32_t action,
                                int32_t level, int32_t flags) = 0;

  // Prepares extraction to report to window `handle`: 1 on success, 0 when
  // the handle is 0.
  virtual int32_t LSUZ_INIT(int32_t handle) = 0;
  // Sets the archive to extract from and starts a new set of settings
  // (destination: the current directory, no password, every entry).
  // Returns 0 for an empty name.
  virtual int32_t LSUZ_ZIPNAME(const std::string& archive) = 0;
  // Sets the destination directory (created when missing). 0 when empty.
  virtual int32_t LSUZ_EXTRACTTO(const std::string& directory) = 0;
  // Sets the entries to extract: patterns separated by ";", matched against
  // entry names; "*.*" matches every entry. Returns 0 for an empty list.
  virtual int32_t LSUZ_INCLUDE(const std::string& file_list) = 0;
  // Sets the password for encrypted entries; empty clears it. Returns 1.
  virtual int32_t LSUZ_PASSWORD(const std::string& password) = 0;
  // Extracts with action kUnzipExtract and `flags` (kUnzipOverwrite,
  // kUnzipJunkPaths). Returns kArchiveOk or another ArchiveResult; the
  // settings are cleared afterwards.
  virtual int32_t LSUZ_EXECUTE(int32_t action, int32_t flags) = 0;

  // Returns the log lines the last execute call left (files kept or
  // replaced, entries refused, files that could not be read) and forgets
  // them.
  virtual std::vector<std::string> TakeNotes() = 0;
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ZIP_LIBRARY_H_
