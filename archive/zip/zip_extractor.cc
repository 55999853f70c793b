#include "archive/zip/zip_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "archive/zip/aes_authentication.h"
#include "archive/zip/file_list.h"
#include "archive/zip/zip_error.h"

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
  ArchiveResult ExtractAll(const std::vector<Entry>& entries);
  ArchiveResult Extract(const Entry& entry);
  ArchiveResult Refuse(const Entry& entry);
  ArchiveResult OpenDirectories(const std::vector<std::string>& parts,
                                size_t count, OwnedFd* directory);
  ArchiveResult EnterDirectory(int parent, const std::string& name,
                               OwnedFd* directory);
  ArchiveResult ExtractFile(const Entry& entry, int directory,
                            const std::string& name);
  ArchiveResult WriteFile(const Entry& entry, int directory,
                          const std::string& name);
  ArchiveResult CopyData(const Entry& entry, int fd);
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

std::vector<Entry> Extractor::Select() {
  std::vector<Entry> entries;
  pattern_used_.assign(request_.patterns.size(), false);
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry entry = Describe(static_cast<zip_uint64_t>(i));
    bool selected = false;
    for (size_t p = 0; p < request_.patterns.size(); ++p) {
      if (!MatchesPattern(request_.patterns[p], entry.name)) continue;
      pattern_used_[p] = true;
      selected = true;
    }
    if (selected) entries.push_back(entry);
  }
  return entries;
}

Entry Extractor::Describe(zip_uint64_t index) const {
  Entry entry;
  entry.index = index;
  zip_stat_t st;
  if (zip_stat_index(archive_, index, 0, &st) != 0) return entry;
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

ArchiveResult Extractor::ExtractAll(const std::vector<Entry>& entries) {
  int64_t total = 0;
  for (const Entry& entry : entries) total += entry.size;
  progress_ = ByteProgress(&sink_, total);
  progress_.Report(0);
  for (const Entry& entry : entries) {
    ArchiveResult result = Extract(entry);
    if (result != kArchiveOk) return result;
  }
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
  if (result != kArchiveOk || entry.is_directory) return result;
  return ExtractFile(entry, directory.get(), parts.back());
}

ArchiveResult Extractor::Refuse(const Entry& entry) {
  sink_.Inform("Refused unsafe entry " + entry.name);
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
                                     const std::string& name) {
  struct stat st;
  if (!request_.overwrite &&
      fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    sink_.Inform("Kept existing file " + entry.name);
    progress_.Add(entry.size);
    return kArchiveOk;
  }
  sink_.Inform("Extracting " + entry.name);
  return WriteFile(entry, directory, name);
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
  }
  if (result == kArchiveOk && n < 0) {
    int error = zip_error_code_zip(zip_file_get_error(source));
    result = error == ZIP_ER_CRC && total == entry.size
                 ? CheckAtEnd(entry)
                 : EntryError(entry, error);
  }
  zip_fclose(source);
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
