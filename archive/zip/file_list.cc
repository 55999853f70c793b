#include "archive/zip/file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvo {

namespace {

constexpr std::string_view kEveryName = "*.*";

std::string PatternFor(std::string_view pattern) {
  return pattern == kEveryName ? std::string("*") : std::string(pattern);
}

// Whether the effective user may read `path`; a folder must also be
// searchable.
bool Readable(const std::string& path, bool is_directory) {
  int mode = is_directory ? (R_OK | X_OK) : R_OK;
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

class FileFinder {
 public:
  FileFinder(dev_t skip_device, ino_t skip_inode, std::vector<FileToAdd>* files)
      : skip_device_(skip_device), skip_inode_(skip_inode), files_(files) {}

  // Adds what `item` names. Returns kArchiveNothingMatched when it names
  // nothing and kArchiveReadFailed when something it names cannot be read
  // (then `unreadable` names it).
  ArchiveResult AddItem(const std::string& item);

  std::string unreadable;

 private:
  ArchiveResult AddPattern(const std::string& item);
  ArchiveResult AddFile(const std::string& path, const std::string& entry,
                        const struct stat& st);
  ArchiveResult AddTree(const std::string& path, const std::string& entry,
                        const struct stat& st);
  ArchiveResult AddChild(const std::string& path, const std::string& entry);
  ArchiveResult SortedNames(const std::string& directory,
                            std::vector<std::string>* names);
  ArchiveResult Unreadable(const std::string& path) {
    unreadable = path;
    return kArchiveReadFailed;
  }
  bool IsSkipped(const struct stat& st) const {
    return st.st_dev == skip_device_ && st.st_ino == skip_inode_;
  }

  dev_t skip_device_;
  ino_t skip_inode_;
  std::vector<FileToAdd>* files_;
};

ArchiveResult FileFinder::AddItem(const std::string& item) {
  struct stat st;
  if (stat(item.c_str(), &st) != 0) {
    if (errno == EACCES) return Unreadable(item);
    return HasWildcard(item) ? AddPattern(item) : kArchiveNothingMatched;
  }
  if (S_ISDIR(st.st_mode)) return AddTree(item, EntryNameFor(item), st);
  if (!S_ISREG(st.st_mode)) return kArchiveNothingMatched;
  return AddFile(item, EntryNameFor(item), st);
}

// Matches the last component against the names of its directory; only
// regular files (or links to them) are taken.
ArchiveResult FileFinder::AddPattern(const std::string& item) {
  size_t slash = item.rfind('/');
  std::string directory =
      slash == std::string::npos ? "." : item.substr(0, slash + 1);
  std::string prefix =
      slash == std::string::npos ? "" : item.substr(0, slash + 1);
  std::string pattern =
      PatternFor(item.substr(slash == std::string::npos ? 0 : slash + 1));
  size_t before = files_->size();
  std::vector<std::string> names;
  ArchiveResult result = SortedNames(directory, &names);
  for (size_t i = 0; result == kArchiveOk && i < names.size(); ++i) {
    if (fnmatch(pattern.c_str(), names[i].c_str(), 0) != 0) continue;
    struct stat st;
    std::string path = prefix + names[i];
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      result = AddFile(path, EntryNameFor(path), st);
  }
  if (result != kArchiveOk) return result;
  return files_->size() > before ? kArchiveOk : kArchiveNothingMatched;
}

ArchiveResult FileFinder::AddFile(const std::string& path,
                                  const std::string& entry,
                                  const struct stat& st) {
  if (IsSkipped(st) || entry.empty()) return kArchiveOk;
  if (!Readable(path, false)) return Unreadable(path);
  files_->push_back({path, entry, false, st.st_size, st.st_mode, st.st_mtime});
  return kArchiveOk;
}

ArchiveResult FileFinder::AddTree(const std::string& path,
                                  const std::string& entry,
                                  const struct stat& st) {
  std::string prefix = entry.empty() ? "" : entry + "/";
  if (!prefix.empty())
    files_->push_back({path, prefix, true, 0, st.st_mode, st.st_mtime});
  std::string base = path.ends_with('/') ? path : path + "/";
  std::vector<std::string> names;
  ArchiveResult result = SortedNames(path, &names);
  for (size_t i = 0; result == kArchiveOk && i < names.size(); ++i)
    result = AddChild(base + names[i], prefix + names[i]);
  return result;
}

// Folders are walked (links to folders are not followed), regular files and
// links to them taken; other kinds (pipes, sockets, devices, dangling links)
// hold nothing to read.
ArchiveResult FileFinder::AddChild(const std::string& path,
                                   const std::string& entry) {
  struct stat link, target;
  if (lstat(path.c_str(), &link) != 0) return Unreadable(path);
  if (S_ISDIR(link.st_mode)) return AddTree(path, entry, link);
  if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
    return AddFile(path, entry, target);
  return kArchiveOk;
}

// A folder that cannot be listed is a failure, never an empty folder; one
// that does not exist holds no names.
ArchiveResult FileFinder::SortedNames(const std::string& directory,
                                      std::vector<std::string>* names) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? kArchiveOk
                                               : Unreadable(directory);
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  bool failed = errno != 0;
  closedir(dir);
  if (failed) return Unreadable(directory);
  std::sort(names->begin(), names->end());
  return kArchiveOk;
}

}  // namespace

std::vector<std::string> SplitFileList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = std::min(list.find(';', start), list.size());
    if (end > start) items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

std::string EntryNameFor(std::string_view path) {
  std::string name;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") {
      if (!name.empty()) name += '/';
      name += part;
    }
    start = end + 1;
  }
  return name;
}

ArchiveResult FindFilesToAdd(const std::vector<std::string>& items,
                             dev_t skip_device, ino_t skip_inode,
                             std::vector<FileToAdd>* files,
                             std::string* failed_item) {
  FileFinder finder(skip_device, skip_inode, files);
  for (const std::string& item : items) {
    ArchiveResult result = finder.AddItem(item);
    if (result == kArchiveOk) continue;
    *failed_item = result == kArchiveReadFailed ? finder.unreadable : item;
    return result;
  }
  return kArchiveOk;
}

bool MatchesPattern(const std::string& pattern, std::string_view name) {
  if (name == pattern) return true;
  std::string entry(name);
  if (fnmatch(PatternFor(pattern).c_str(), entry.c_str(), 0) == 0) return true;
  std::string directory = pattern.ends_with('/') ? pattern : pattern + "/";
  return !HasWildcard(pattern) && entry.starts_with(directory);
}

bool MatchesFileList(const std::vector<std::string>& patterns,
                     std::string_view name) {
  for (const std::string& pattern : patterns) {
    if (MatchesPattern(pattern, name)) return true;
  }
  return false;
}

}  // namespace korvo
