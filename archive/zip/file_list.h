// File lists of the archive commands: items separated by ";" (a blank is
// part of a name), each a file, a directory or a pattern.
#ifndef KORVO_ARCHIVE_ZIP_FILE_LIST_H_
#define KORVO_ARCHIVE_ZIP_FILE_LIST_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip/zip_library.h"

namespace korvo {

// Returns the non-empty items of `list`, in order, blanks kept.
std::vector<std::string> SplitFileList(std::string_view list);

// Returns true when `text` holds a wildcard character (*, ? or [).
bool HasWildcard(std::string_view text);

// Returns the entry name under which `path` is stored: "/" separators,
// without empty, "." and ".." components, so never absolute and never
// climbing. "./docs//a.txt" gives "docs/a.txt"; "/etc/hosts" "etc/hosts".
std::string EntryNameFor(std::string_view path);

// A file or directory found for an item of a file list.
struct FileToAdd {
  std::string path;  // where it is read from
  std::string
      entry_name;  // its name in the archive; a directory's ends with "/"
  bool is_directory = false;
  int64_t size = 0;
  mode_t mode = 0;
  time_t mtime = 0;
};

// Finds what the items name: a file; a directory with every file and
// directory below it (links to directories are not followed); or a pattern
// whose last component holds wildcards, matched against the names in that
// directory ("*.*" matches every name, also one without a dot). Files are
// found in item order, directories sorted by name. `skip_device` and
// `skip_inode` name one file that is left out (the archive itself).
// On success returns kArchiveOk; when an item names nothing returns
// kArchiveNothingMatched with that item in `failed_item`; when a file or
// folder met on the way cannot be read or listed returns kArchiveReadFailed
// with its path in `failed_item`, so that nothing is left out silently.
[[nodiscard]] ArchiveResult FindFilesToAdd(
    const std::vector<std::string>& items, dev_t skip_device, ino_t skip_inode,
    std::vector<FileToAdd>* files, std::string* failed_item);

// Returns true when entry `name` matches `pattern` as MatchesFileList says;
// a pattern that is the name itself matches it whatever characters it holds.
bool MatchesPattern(const std::string& pattern, std::string_view name);

// Returns true when entry `name` matches one of `patterns`: a pattern as
// for fnmatch without special treatment of "/" ("*.txt" matches
// "docs/a.txt"), "*.*" for every entry, or a directory's name, which matches
// everything below it.
bool MatchesFileList(const std::vector<std::string>& patterns,
                     std::string_view name);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_FILE_LIST_H_
