#include "archive/zip/file_list.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

namespace korvo {

namespace {

constexpr std::string_view kEveryName = "*.*";

std::string PatternFor(std::string_view pattern) {
  return pattern == kEveryName ? std::string("*") : std::string(pattern);
}

class FileFinder {
 public:
  FileFinder(dev_t skip_device, ino_t skip_inode, std::vector<FileToAdd>* files)
      : skip_device_(skip_device), skip_inode_(skip_inode), files_(files) {}

  // Adds what `item` names; returns false when it names nothing.
  bool AddItem(const std::string& item);

 private:
  bool AddPattern(const std::string& item);
  void AddFile(const std::string& path, const std::string& entry,
               const struct stat& st);
  void AddTree(const std::string& path, const std::string& entry,
               const struct stat& st);
  static std::vector<std::string> SortedNames(const std::string& directory);
  bool IsSkipped(const struct stat& st) const {
    return st.st_dev == skip_device_ && st.st_ino == skip_inode_;
  }

  dev_t skip_device_;
  ino_t skip_inode_;
  std::vector<FileToAdd>* files_;
};

bool FileFinder::AddItem(const std::string& item) {
  struct stat st;
  if (stat(item.c_str(), &st) != 0)
    return HasWildcard(item) && AddPattern(item);
  if (S_ISDIR(st.st_mode)) {
    AddTree(item, EntryNameFor(item), st);
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  AddFile(item, EntryNameFor(item), st);
  return true;
}

// Matches the last component against the names of its directory; only
// regular files (or links to them) are taken.
bool FileFinder::AddPattern(const std::string& item) {
  size_t slash = item.rfind('/');
  std::string directory =
      slash == std::string::npos ? "." : item.substr(0, slash + 1);
  std::string prefix =
      slash == std::string::npos ? "" : item.substr(0, slash + 1);
  std::string pattern =
      PatternFor(item.substr(slash == std::string::npos ? 0 : slash + 1));
  size_t before = files_->size();
  for (const std::string& name : SortedNames(directory)) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
    struct stat st;
    std::string path = prefix + name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      AddFile(path, EntryNameFor(path), st);
    }
  }
  return files_->size() > before;
}

void FileFinder::AddFile(const std::string& path, const std::string& entry,
                         const struct stat& st) {
  if (IsSkipped(st) || entry.empty()) return;
  files_->push_back({path, entry, false, st.st_size, st.st_mode, st.st_mtime});
}

void FileFinder::AddTree(const std::string& path, const std::string& entry,
                         const struct stat& st) {
  std::string prefix = entry.empty() ? "" : entry + "/";
  if (!prefix.empty())
    files_->push_back({path, prefix, true, 0, st.st_mode, st.st_mtime});
  std::string base = path.ends_with('/') ? path : path + "/";
  for (const std::string& name : SortedNames(path)) {
    std::string child = base + name;
    struct stat link, target;
    if (lstat(child.c_str(), &link) != 0) continue;
    if (S_ISDIR(link.st_mode)) {
      AddTree(child, prefix + name, link);
    } else if (stat(child.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
      AddFile(child, prefix + name, target);
    }
  }
}

std::vector<std::string> FileFinder::SortedNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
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
    if (!finder.AddItem(item)) {
      *failed_item = item;
      return kArchiveNothingMatched;
    }
  }
  return kArchiveOk;
}

bool MatchesPattern(const std::string& pattern, std::string_view name) {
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
