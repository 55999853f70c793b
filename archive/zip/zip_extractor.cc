#include "archive/zip/zip_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include "archive/zip/aes_authentication.h"
#include "archive/zip/file_list.h"
#include "archive/zip/zip_error.h"
#include "archive/zip/zip_layout.h"
#include "archive/zip/zip_times.h"

namespace korvo {

namespace {

constexpr size_t kBufferSize = 256 * 1024;

// A file descriptor that is closed when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { Reset(-1); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Closes now and returns false when closing reported an error.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

struct Entry {
  zip_uint64_t index = 0;
  std::string name;
  bool is_directory = false;
  bool is_link = false;
  bool traditional_encryption = false;  // the old zip cipher, weakly checked
  bool aes = false;                     // read and checked by AesEntryReader
  bool other_aes = false;  // AES with another method: libzip, then the code
  int64_t size = 0;
  mode_t mode = 0;  // 0 when the archive holds no Unix mode
  time_t mtime = 0;
};

// Splits an entry name into the components of its path below the
// destination. Returns false for a name that would leave it: absolute, with
// a ".." component or a drive letter. Backslashes count as separators too.
bool SafeParts(std::string_view name, std::vector<std::string>* parts) {
  if (name.starts_with('/') || name.starts_with('\\')) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = std::min(name.find_first_of("/\\", start), name.size());
    std::string_view part = name.substr(start, end - start);
    if (part == ".." || (parts->empty() && part.size() == 2 && part[1] == ':'))
      return false;
    if (!part.empty() && part != ".") parts->emplace_back(part);
    start = end + 1;
  }
  return true;
}

// Joins path parts with "/", for telling which entry wrote a file.
std::string JoinParts(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts)
    path += (path.empty() ? "" : "/") + part;
  return path;
}

// A directory entry whose mode and time are set once the files in it are
// written (writing them would change its time, and its mode may forbid it).
struct FinishedDirectory {
  std::vector<std::string> parts;
  mode_t mode;
  time_t mtime;
};

// The modification time in UTC from the NTFS or extended-timestamp field
// of the central or else the local header; false when none holds one.
bool ExactTime(zip_t* archive, zip_uint64_t index, time_t* mtime) {
  for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
    zip_uint16_t length = 0;
    const zip_uint8_t* data = zip_file_extra_field_get_by_id(
        archive, index, kNtfsTimeField, 0, &length, where);
    if (data != nullptr && ParseNtfsTime(data, length, mtime)) return true;
    data = zip_file_extra_field_get_by_id(archive, index, kExtendedTimeField, 0,
                                          &length, where);
    if (data != nullptr && ParseExtendedTime(data, length, mtime)) return true;
  }
  return false;
}

mode_t CurrentUmask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

class Extractor {
 public:
  Extractor(const UnzipRequest& request, ArchiveProgressSink& sink)
      : request_(request),
        sink_(sink),
        progress_(&sink, 0),
        buffer_(kBufferSize) {}
  ~Extractor() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  ArchiveResult Run();

 private:
  ArchiveResult Open();
  ArchiveResult OpenDestination();
  std::vector<Entry> Select();
  Entry Describe(zip_uint64_t index) const;
  Entry DescribeFurther(Entry entry) const;
  std::vector<bool> LiteralPatterns() const;
  ArchiveResult ExtractAll(const std::vector<Entry>& entries);
  ArchiveResult Extract(const Entry& entry);
  ArchiveResult Refuse(const Entry& entry);
  void FinishDirectories();
  bool KeepExisting(const Entry& entry, const std::string& path);
  ArchiveResult OpenDirectories(const std::vector<std::string>& parts,
                                size_t count, OwnedFd* directory);
  ArchiveResult EnterDirectory(int parent, const std::string& name,
                               OwnedFd* directory);
  ArchiveResult ExtractFile(const Entry& entry, int directory,
                            const std::vector<std::string>& parts);
  ArchiveResult WriteFile(const Entry& entry, int directory,
                          const std::string& name);
  ArchiveResult CopyData(const Entry& entry, int fd);
  ArchiveResult CopyAesData(const Entry& entry, int fd);
  static ArchiveResult WriteAll(int fd, const char* data, size_t length);
  ArchiveResult CheckAtEnd(const Entry& entry);
  ArchiveResult EntryError(const Entry& entry, int zip_error_code) const;
  int CreateTemporary(int directory, std::string* name);

  const UnzipRequest& request_;
  ArchiveProgressSink& sink_;
  ByteProgress progress_;
  std::vector<char> buffer_;
  zip_t* archive_ = nullptr;
  OwnedFd destination_;
  std::vector<bool> pattern_used_;
  std::map<std::string, std::string> written_;  // file path -> its entry
  std::vector<FinishedDirectory> directories_;
  bool refused_ = false;
  mode_t umask_ = CurrentUmask();
};

ArchiveResult Extractor::Run() {
  ArchiveResult result = Open();
  if (result == kArchiveOk) result = OpenDestination();
  if (result != kArchiveOk) return result;
  result = ExtractAll(Select());
  if (result != kArchiveOk) return result;
  if (refused_) return kArchiveUnsafeEntry;
  for (size_t i = 0; i < pattern_used_.size(); ++i) {
    if (pattern_used_[i]) continue;
    sink_.Inform("Nothing matches " + request_.patterns[i]);
    return kArchiveNothingMatched;
  }
  return kArchiveOk;
}

ArchiveResult Extractor::Open() {
  struct stat st;
  if (stat(request_.archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return kArchiveCannotOpen;
  ArchiveResult layout = CheckZipLayout(request_.archive);
  if (layout != kArchiveOk) return layout;
  int error = 0;
  archive_ = zip_open(request_.archive.c_str(), ZIP_RDONLY, &error);
  if (archive_ == nullptr) return ArchiveResultFromZipError(error);
  if (!request_.password.empty() &&
      zip_set_default_password(archive_, request_.password.c_str()) != 0) {
    return kArchiveBadCall;
  }
  return kArchiveOk;
}

// The destination itself is the user's choice, links included; below it
// nothing is followed.
ArchiveResult Extractor::OpenDestination() {
  std::string path = request_.destination.empty() ? "." : request_.destination;
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  destination_.Reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return destination_.get() < 0 ? kArchiveWriteFailed : kArchiveOk;
}

// An item that names an entry exactly is taken as that name, not as a
// pattern: "a[1].txt" selects that entry and not "a1.txt".
std::vector<bool> Extractor::LiteralPatterns() const {
  std::set<std::string, std::less<>> names;
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name =
        zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name != nullptr) names.insert(name);
  }
  std::vector<bool> literal;
  for (const std::string& pattern : request_.patterns)
    literal.push_back(HasWildcard(pattern) && names.contains(pattern));
  return literal;
}

std::vector<Entry> Extractor::Select() {
  std::vector<Entry> entries;
  pattern_used_.assign(request_.patterns.size(), false);
  std::vector<bool> literal = LiteralPatterns();
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry entry = Describe(static_cast<zip_uint64_t>(i));
    bool selected = false;
    for (size_t p = 0; p < request_.patterns.size(); ++p) {
      const std::string& pattern = request_.patterns[p];
      bool matches = literal[p] ? entry.name == pattern ||
                                      entry.name.starts_with(pattern + "/")
                                : MatchesPattern(pattern, entry.name);
      if (!matches) continue;
      pattern_used_[p] = true;
      selected = true;
    }
    if (selected) entries.push_back(DescribeFurther(entry));
  }
  return entries;
}

Entry Extractor::Describe(zip_uint64_t index) const {
  Entry entry;
  entry.index = index;
  zip_stat_t st;
  // Names keep their bytes: one that is not UTF-8 is not reinterpreted.
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &st) != 0) return entry;
  entry.name = st.name == nullptr ? "" : st.name;
  entry.is_directory = entry.name.ends_with('/');
  entry.traditional_encryption = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                                 st.encryption_method == ZIP_EM_TRAD_PKWARE;
  entry.size = (st.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(st.size) : 0;
  entry.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system,
                                       &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX) {
    entry.mode = static_cast<mode_t>(attributes >> 16);
    entry.is_link = S_ISLNK(entry.mode);
    entry.is_directory = entry.is_directory || S_ISDIR(entry.mode);
  }
  return entry;
}

// What only selected entries need: how they are encrypted and their time
// in UTC, which may take reading their local header.
Entry Extractor::DescribeFurther(Entry entry) const {
  zip_stat_t st;
  if (zip_stat_index(archive_, entry.index, 0, &st) != 0) return entry;
  entry.aes = IsReadableAesEntry(archive_, entry.index);
  entry.other_aes = !entry.aes && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                    (st.encryption_method == ZIP_EM_AES_128 ||
                     st.encryption_method == ZIP_EM_AES_192 ||
                     st.encryption_method == ZIP_EM_AES_256);
  ExactTime(archive_, entry.index, &entry.mtime);
  return entry;
}

ArchiveResult Extractor::ExtractAll(const std::vector<Entry>& entries) {
  int64_t total = 0;
  for (const Entry& entry : entries) total += entry.size;
  progress_ = ByteProgress(&sink_, total);
  progress_.Report(0);
  for (const Entry& entry : entries) {
    if (sink_.Cancelled()) return kArchiveCancelled;
    ArchiveResult result = Extract(entry);
    if (result != kArchiveOk) return result;
  }
  FinishDirectories();
  progress_.Report(100);
  return kArchiveOk;
}

ArchiveResult Extractor::Extract(const Entry& entry) {
  std::vector<std::string> parts;
  if (entry.is_link || !SafeParts(entry.name, &parts)) return Refuse(entry);
  if (request_.junk_paths) {
    if (entry.is_directory) return kArchiveOk;
    parts.erase(parts.begin(),
                parts.end() - std::min<ptrdiff_t>(std::ssize(parts), 1));
  }
  if (parts.empty()) return kArchiveOk;
  size_t directories = entry.is_directory ? parts.size() : parts.size() - 1;
  OwnedFd directory;
  ArchiveResult result = OpenDirectories(parts, directories, &directory);
  if (result == kArchiveUnsafeEntry) return Refuse(entry);
  if (result != kArchiveOk) return result;
  if (entry.is_directory) {
    directories_.push_back({parts, entry.mode, entry.mtime});
    return kArchiveOk;
  }
  return ExtractFile(entry, directory.get(), parts);
}

ArchiveResult Extractor::Refuse(const Entry& entry) {
  sink_.Inform("Refused unsafe entry " + entry.name);
  sink_.Note("Refused unsafe entry " + entry.name);
  progress_.Add(entry.size);
  refused_ = true;
  return kArchiveOk;
}

// Walks down from the destination one component at a time, creating what
// is missing; a link on the way is never followed.
ArchiveResult Extractor::OpenDirectories(const std::vector<std::string>& parts,
                                         size_t count, OwnedFd* directory) {
  directory->Reset(dup(destination_.get()));
  if (directory->get() < 0) return kArchiveWriteFailed;
  for (size_t i = 0; i < count; ++i) {
    OwnedFd next;
    ArchiveResult result = EnterDirectory(directory->get(), parts[i], &next);
    if (result != kArchiveOk) return result;
    directory->Reset(dup(next.get()));
  }
  return kArchiveOk;
}

ArchiveResult Extractor::EnterDirectory(int parent, const std::string& name,
                                        OwnedFd* directory) {
  if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
    return kArchiveWriteFailed;
  directory->Reset(openat(parent, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory->get() >= 0) return kArchiveOk;
  struct stat st;
  bool is_link = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode);
  return is_link ? kArchiveUnsafeEntry : kArchiveWriteFailed;
}

ArchiveResult Extractor::ExtractFile(const Entry& entry, int directory,
                                     const std::vector<std::string>& parts) {
  const std::string& name = parts.back();
  std::string path = JoinParts(parts);
  struct stat st;
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      KeepExisting(entry, path)) {
    progress_.Add(entry.size);
    return kArchiveOk;
  }
  sink_.Inform("Extracting " + entry.name);
  ArchiveResult result = WriteFile(entry, directory, name);
  if (result == kArchiveOk) written_[path] = entry.name;
  return result;
}

// A file that exists is kept unless overwriting was asked for. When an
// earlier entry of this archive wrote it (entries of different folders
// meet in one when paths are dropped), the log tells which one won.
bool Extractor::KeepExisting(const Entry& entry, const std::string& path) {
  auto earlier = written_.find(path);
  if (earlier != written_.end()) {
    sink_.Note(request_.overwrite
                   ? "Replaced " + path + " from " + earlier->second +
                         " with " + entry.name
                   : "Kept " + path + " from " + earlier->second +
                         ", skipped " + entry.name);
  }
  if (request_.overwrite) return false;
  sink_.Inform("Kept existing file " + entry.name);
  if (earlier == written_.end()) sink_.Note("Kept existing file " + entry.name);
  return true;
}

// Deepest first, so that setting a folder's time is not undone by setting
// the time of one inside it.
void Extractor::FinishDirectories() {
  std::stable_sort(directories_.begin(), directories_.end(),
                   [](const FinishedDirectory& a, const FinishedDirectory& b) {
                     return a.parts.size() > b.parts.size();
                   });
  for (const FinishedDirectory& finished : directories_) {
    OwnedFd directory;
    if (OpenDirectories(finished.parts, finished.parts.size(), &directory) !=
        kArchiveOk) {
      continue;
    }
    if (finished.mode != 0) fchmod(directory.get(), finished.mode & 0777);
    timespec times[2] = {{finished.mtime, 0}, {finished.mtime, 0}};
    futimens(directory.get(), times);
  }
}

// Writes under a temporary name and renames only a complete file, so that a
// failure leaves nothing half-written under the entry's name.
ArchiveResult Extractor::WriteFile(const Entry& entry, int directory,
                                   const std::string& name) {
  std::string temporary;
  OwnedFd file(CreateTemporary(directory, &temporary));
  if (file.get() < 0) return kArchiveWriteFailed;
  ArchiveResult result = CopyData(entry, file.get());
  mode_t mode = entry.mode != 0 ? (entry.mode & 0777) : (0666 & ~umask_);
  timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
  if (result == kArchiveOk &&
      (fchmod(file.get(), mode) != 0 || futimens(file.get(), times) != 0 ||
       !file.Close())) {
    result = kArchiveWriteFailed;
  }
  if (result == kArchiveOk &&
      renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
    result = kArchiveWriteFailed;
  }
  if (result != kArchiveOk) unlinkat(directory, temporary.c_str(), 0);
  return result;
}

ArchiveResult Extractor::CopyData(const Entry& entry, int fd) {
  if (entry.aes) return CopyAesData(entry, fd);
  zip_file_t* source = zip_fopen_index(archive_, entry.index, 0);
  if (source == nullptr)
    return EntryError(entry, zip_error_code_zip(zip_get_error(archive_)));
  ArchiveResult result = kArchiveOk;
  zip_int64_t n;
  int64_t total = 0;
  while (result == kArchiveOk &&
         (n = zip_fread(source, buffer_.data(), buffer_.size())) > 0) {
    result = WriteAll(fd, buffer_.data(), static_cast<size_t>(n));
    progress_.Add(n);
    total += n;
    if (result == kArchiveOk && sink_.Cancelled()) result = kArchiveCancelled;
  }
  if (result == kArchiveOk && n < 0) {
    int error = zip_error_code_zip(zip_file_get_error(source));
    result = error == ZIP_ER_CRC && total == entry.size
                 ? CheckAtEnd(entry)
                 : EntryError(entry, error);
  } else if (result == kArchiveOk && entry.other_aes) {
    // libzip leaves the code of a compressed AES entry unchecked.
    result = VerifyAesAuthentication(archive_, entry.index, request_.password);
  }
  zip_fclose(source);
  return result;
}

// AES entries are decrypted, inflated and authenticated in one pass; a
// code that does not match fails the file before it takes its name.
ArchiveResult Extractor::CopyAesData(const Entry& entry, int fd) {
  AesEntryReader reader;
  ArchiveResult result = reader.Open(archive_, entry.index, request_.password);
  int64_t n = 0;
  while (result == kArchiveOk &&
         (n = reader.Read(buffer_.data(), buffer_.size())) > 0) {
    result = WriteAll(fd, buffer_.data(), static_cast<size_t>(n));
    progress_.Add(n);
    if (result == kArchiveOk && sink_.Cancelled()) result = kArchiveCancelled;
  }
  if (result == kArchiveOk && n < 0) result = kArchiveDataError;
  return result;
}

ArchiveResult Extractor::WriteAll(int fd, const char* data, size_t length) {
  for (size_t done = 0; done < length;) {
    ssize_t written = write(fd, data + done, length - done);
    if (written < 0 && errno != EINTR) return kArchiveWriteFailed;
    if (written > 0) done += static_cast<size_t>(written);
  }
  return kArchiveOk;
}

// All data arrived but libzip reports a checksum error. AES entries that
// carry no checksum are protected by their authentication code instead,
// which libzip 1.7 checks only before it compares the missing checksum.
ArchiveResult Extractor::CheckAtEnd(const Entry& entry) {
  if (!HasAesWithoutChecksum(archive_, entry.index))
    return EntryError(entry, ZIP_ER_CRC);
  ArchiveResult result =
      VerifyAesAuthentication(archive_, entry.index, request_.password);
  return result == kArchiveOk ? kArchiveOk : EntryError(entry, ZIP_ER_CRC);
}

// A wrong password for traditional encryption passes libzip's one-byte check
// about once in 256 tries and then shows only as damaged data.
ArchiveResult Extractor::EntryError(const Entry& entry,
                                    int zip_error_code) const {
  ArchiveResult result = ArchiveResultFromZipError(zip_error_code);
  if (result == kArchiveDataError && entry.traditional_encryption)
    return kArchiveBadPassword;
  return result;
}

int Extractor::CreateTemporary(int directory, std::string* name) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = ".korvo-" + std::to_string(getpid()) + "-" +
            std::to_string(++counter) + ".part";
    int fd = openat(directory, name->c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

ArchiveResult ExtractZipArchive(const UnzipRequest& request,
                                ArchiveProgressSink& sink) {
  return Extractor(request, sink).Run();
}

}  // namespace korvo
