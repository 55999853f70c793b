#include "archive/zip/zip_extractor.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "archive/zip/aes_authentication.h"
#include "archive/zip/background_writer.h"
#include "archive/zip/entry_data.h"
#include "archive/zip/file_job.h"
#include "archive/zip/file_list.h"
#include "archive/zip/raw_inflater.h"
#include "archive/zip/worker_pool.h"
#include "archive/zip/zip_error.h"
#include "archive/zip/zip_layout.h"
#include "archive/zip/zip_times.h"

namespace korvo {

namespace {

constexpr size_t kBufferSize = 256 * 1024;
// Stored bytes of streamed entries are read in pieces of this size.
constexpr size_t kInputPiece = 1024 * 1024;
// Streamed entries are decoded in steps of at most this many bytes, each
// counted as progress.
constexpr size_t kProgressStep = 256 * 1024;
// Entries decoded on workers run ahead of the one whose file is renamed
// next by at most this many entries and this many bytes.
constexpr size_t kMaxPending = 32;
constexpr uint64_t kMaxPendingBytes = 32 * 1024 * 1024;
// How often the wait for a worker looks at progress and a close-down.
constexpr std::chrono::milliseconds kPollPeriod{10};
// Folders kept open for the entries that come back to them, at most.
constexpr size_t kMaxOpenFolders = 256;

struct Entry {
  zip_uint64_t index = 0;
  std::string name;
  bool is_directory = false;
  bool is_link = false;
  bool traditional_encryption = false;  // the old zip cipher, weakly checked
  bool aes = false;                     // read and checked by AesEntryReader
  bool other_aes = false;  // AES with another method: libzip, then the code
  bool whole = false;      // decoded whole in memory on a worker
  bool raw = false;        // not encrypted, stored or deflated, streamed here
  int64_t size = 0;
  uint64_t stored_size = 0;
  StoredForm form;
  mode_t mode = 0;  // 0 when the archive holds no Unix mode
  time_t mtime = 0;
};

// What happens to one selected entry, decided in archive order while the
// entries before it may still be on the workers. What the user sees of it
// (texts, notes, progress, the file taking its name) happens only when every
// entry before it is done, so it comes in the same order and stops at the
// same entry as it would one entry at a time.
struct Step {
  enum class Action { kNothing, kFail, kRefuse, kKeep, kStream, kWrite };

  const Entry* entry = nullptr;
  Action action = Action::kNothing;
  ArchiveResult failure = kArchiveOk;  // kFail, or kWrite that could not start
  std::shared_ptr<OwnedFd> directory;
  bool new_directory = false;  // made by this run: holds only what it wrote
  std::string name;            // of the file in `directory`
  std::string path;            // of the file below the destination
  std::string earlier;  // the entry that wrote `path` before; empty: none
  std::vector<std::string> created;  // folders it made, outermost first
  std::shared_ptr<FileJob> job;
  std::future<ArchiveResult> done;
  uint64_t bytes = 0;     // held in memory for the job
  int64_t forwarded = 0;  // of the job's bytes written, counted as progress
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

// Reads one entry's bytes as they lie in the archive, in order: straight
// from the archive file where the layout check found them, else through
// libzip.
class StoredReader {
 public:
  StoredReader(zip_t* archive, zip_uint64_t index, zip_flags_t flags, int fd,
               const ZipEntryPlace* place)
      : fd_(fd), at_(place != nullptr ? place->data_start : 0) {
    if (place == nullptr) {
      file_ = zip_fopen_index(archive, index, flags);
      if (file_ == nullptr) error_ = zip_error_code_zip(zip_get_error(archive));
    }
  }
  ~StoredReader() {
    if (file_ != nullptr) zip_fclose(file_);
  }
  StoredReader(const StoredReader&) = delete;
  StoredReader& operator=(const StoredReader&) = delete;

  // 0 when it can be read, else libzip's code of the failure.
  int error() const { return error_; }

  // Reads exactly `length` bytes. Returns 0, or libzip's code of the
  // failure (ZIP_ER_EOF for bytes missing).
  int Read(unsigned char* data, size_t length) {
    if (error_ != 0) return error_;
    size_t done = 0;
    while (done < length) {
      int64_t n = file_ != nullptr
                      ? zip_fread(file_, data + done, length - done)
                      : pread(fd_, data + done, length - done,
                              static_cast<off_t>(at_ + done));
      if (n < 0 && file_ == nullptr && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n == 0 ? ZIP_ER_EOF
                 : file_ != nullptr
                     ? zip_error_code_zip(zip_file_get_error(file_))
                     : ZIP_ER_READ;
        return error_;
      }
      done += static_cast<size_t>(n);
    }
    at_ += length;
    return 0;
  }

 private:
  zip_file_t* file_ = nullptr;
  int fd_;
  uint64_t at_;
  int error_ = 0;
};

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
    Abandon();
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
  ArchiveResult ExtractInOrder(const std::vector<Entry>& entries);
  ArchiveResult Schedule(Step step);
  void Plan(const Entry& entry, Step* step);
  void PlanFile(const Entry& entry, const std::vector<std::string>& parts,
                Step* step);
  void StartJob(const Entry& entry, Step* step);
  ArchiveResult ReadStored(const Entry& entry,
                           std::vector<unsigned char>* stored);
  ArchiveResult FinishFront();
  ArchiveResult FinishAll();
  ArchiveResult Complete(Step& step);
  ArchiveResult CompleteFile(Step& step);
  ArchiveResult AwaitJob(Step& step);
  void ForwardProgress(Step& step);
  void Discard(Step& step);
  void Abandon();
  ArchiveResult Refuse(const Entry& entry);
  void TellKept(const Step& step);
  void FinishDirectories();
  ArchiveResult OpenDirectories(const std::vector<std::string>& parts,
                                size_t count, OwnedFd* directory);
  ArchiveResult CachedDirectories(const std::vector<std::string>& parts,
                                  size_t count, Step* step);
  ArchiveResult EnterDirectory(int parent, const std::string& name,
                               OwnedFd* directory, bool* created);
  ArchiveResult WriteFile(const Entry& entry, int directory,
                          const std::string& name);
  ArchiveResult CopyData(const Entry& entry, int fd);
  ArchiveResult CopyAesData(const Entry& entry, int fd);
  ArchiveResult CopyRawData(const Entry& entry, int fd);
  const ZipEntryPlace* Place(const Entry& entry) const;
  ArchiveResult CheckAtEnd(const Entry& entry);
  ArchiveResult EntryError(const Entry& entry, int zip_error_code) const;
  mode_t FileMode(const Entry& entry) const {
    return entry.mode != 0 ? (entry.mode & 0777) : (0666 & ~umask_);
  }

  const UnzipRequest& request_;
  ArchiveProgressSink& sink_;
  ByteProgress progress_;
  std::vector<unsigned char> buffer_;
  std::unique_ptr<unsigned char[]> input_;  // kInputPiece bytes, made on use
  zip_t* archive_ = nullptr;
  OwnedFd archive_file_;  // read where places_ says, when they agree
  std::vector<ZipEntryPlace> places_;  // by entry index
  OwnedFd destination_;
  std::vector<bool> pattern_used_;
  std::map<std::string, std::string> written_;  // file path -> its entry
  std::vector<FinishedDirectory> directories_;
  bool refused_ = false;
  mode_t umask_ = CurrentUmask();
  // The folder of the last file planned, kept open for the next one.
  std::vector<std::string> cached_parts_;
  std::shared_ptr<OwnedFd> cached_directory_;
  bool cached_new_ = false;
  // Folders below the destination opened before, by their path ("a/b"),
  // and whether this run made them.
  struct OpenFolder {
    std::shared_ptr<OwnedFd> fd;
    bool made = false;
  };
  std::map<std::string, OpenFolder, std::less<>> folders_;
  std::set<std::string, std::less<>> made_folders_;  // every one this run made
  std::shared_ptr<OwnedFd> root_;                    // the destination
  // Entries planned whose outcome the user has not yet seen, in order.
  std::deque<Step> pending_;
  uint64_t pending_bytes_ = 0;
  std::atomic<bool> stop_{false};
  // Last, so that its threads are joined before anything they use goes.
  std::unique_ptr<WorkerPool> pool_;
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
  ArchiveResult layout = CheckZipLayout(request_.archive, &places_);
  if (layout != kArchiveOk) return layout;
  int error = 0;
  archive_ = zip_open(request_.archive.c_str(), ZIP_RDONLY, &error);
  if (archive_ == nullptr) return ArchiveResultFromZipError(error);
  // The places are used only when libzip sees the same entries.
  if (static_cast<zip_int64_t>(places_.size()) !=
      zip_get_num_entries(archive_, 0)) {
    places_.clear();
  }
  if (!places_.empty())
    archive_file_.Reset(open(request_.archive.c_str(), O_RDONLY | O_CLOEXEC));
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
// What only selected entries need: how they are stored and encrypted, and
// their time in UTC, which may take reading their local header.
Entry Extractor::DescribeFurther(Entry entry) const {
  zip_stat_t st;
  if (zip_stat_index(archive_, entry.index, 0, &st) != 0) return entry;
  entry.aes = IsReadableAesEntry(archive_, entry.index);
  entry.other_aes = !entry.aes && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                    (st.encryption_method == ZIP_EM_AES_128 ||
                     st.encryption_method == ZIP_EM_AES_192 ||
                     st.encryption_method == ZIP_EM_AES_256);
  ExactTime(archive_, entry.index, &entry.mtime);
  bool plain = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
               st.encryption_method == ZIP_EM_NONE;
  bool method =
      (st.valid & ZIP_STAT_COMP_METHOD) &&
      (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
  bool sizes = (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE);
  entry.form.deflated = st.comp_method == ZIP_CM_DEFLATE;
  entry.form.aes_method = entry.aes ? st.encryption_method : 0;
  // AES entries of the form without a checksum store 0 in its place.
  entry.form.check_crc =
      (st.valid & ZIP_STAT_CRC) && !(entry.aes && st.crc == 0);
  entry.form.crc = st.crc;
  entry.form.size = st.size;
  entry.stored_size = st.comp_size;
  entry.whole = (plain || entry.aes) && method && sizes &&
                DecodesWhole(entry.form, st.comp_size);
  entry.raw = plain && method && sizes && !entry.whole;
  return entry;
}

ArchiveResult Extractor::ExtractAll(const std::vector<Entry>& entries) {
  int64_t total = 0;
  for (const Entry& entry : entries) total += entry.size;
  progress_ = ByteProgress(&sink_, total);
  progress_.Report(0);
  ArchiveResult result = ExtractInOrder(entries);
  if (result != kArchiveOk) {
    Abandon();
    return result;
  }
  FinishDirectories();
  progress_.Report(100);
  return kArchiveOk;
}

ArchiveResult Extractor::ExtractInOrder(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (sink_.Cancelled()) return kArchiveCancelled;
    Step step;
    Plan(entry, &step);
    ArchiveResult result = Schedule(std::move(step));
    if (result != kArchiveOk) return result;
  }
  return FinishAll();
}

// A file that streams is extracted here, once everything before it is
// done; the rest waits in line while workers decode files ahead.
ArchiveResult Extractor::Schedule(Step step) {
  if (step.action == Step::Action::kStream) {
    ArchiveResult result = FinishAll();
    return result == kArchiveOk ? Complete(step) : result;
  }
  pending_bytes_ += step.bytes;
  pending_.push_back(std::move(step));
  while (!pending_.empty() &&
         (pending_.size() > kMaxPending || pending_bytes_ > kMaxPendingBytes)) {
    ArchiveResult result = FinishFront();
    if (result != kArchiveOk) return result;
  }
  return kArchiveOk;
}

void Extractor::Plan(const Entry& entry, Step* step) {
  step->entry = &entry;
  std::vector<std::string> parts;
  if (entry.is_link || !SafeParts(entry.name, &parts)) {
    step->action = Step::Action::kRefuse;
    return;
  }
  if (request_.junk_paths) {
    if (entry.is_directory) return;
    parts.erase(parts.begin(),
                parts.end() - std::min<ptrdiff_t>(std::ssize(parts), 1));
  }
  if (parts.empty()) return;
  size_t directories = entry.is_directory ? parts.size() : parts.size() - 1;
  ArchiveResult result = CachedDirectories(parts, directories, step);
  if (result == kArchiveUnsafeEntry) {
    step->action = Step::Action::kRefuse;
  } else if (result != kArchiveOk) {
    step->action = Step::Action::kFail;
    step->failure = result;
  } else if (entry.is_directory) {
    directories_.push_back({parts, entry.mode, entry.mtime});
  } else {
    PlanFile(entry, parts, step);
  }
}

// A file that exists is kept unless overwriting was asked for. A file an
// earlier entry of this archive writes counts as existing, also while that
// entry is still on a worker.
void Extractor::PlanFile(const Entry& entry,
                         const std::vector<std::string>& parts, Step* step) {
  step->name = parts.back();
  step->path = JoinParts(parts);
  auto earlier = written_.find(step->path);
  if (earlier != written_.end()) step->earlier = earlier->second;
  // A folder this run made holds only the files and folders it wrote: no
  // need to look.
  struct stat st;
  bool exists = earlier != written_.end() ||
                made_folders_.contains(step->path) ||
                (!step->new_directory &&
                 fstatat(step->directory->get(), step->name.c_str(), &st,
                         AT_SYMLINK_NOFOLLOW) == 0);
  if (exists && !request_.overwrite) {
    step->action = Step::Action::kKeep;
    return;
  }
  written_[step->path] = entry.name;
  step->action = entry.whole ? Step::Action::kWrite : Step::Action::kStream;
  if (entry.whole) StartJob(entry, step);
}

void Extractor::StartJob(const Entry& entry, Step* step) {
  auto job = std::make_shared<FileJob>();
  step->failure = ReadStored(entry, &job->stored);
  if (step->failure != kArchiveOk) return;
  job->form = entry.form;
  job->password = &request_.password;
  job->directory = step->directory;
  job->mode = FileMode(entry);
  job->umask = umask_;
  job->mtime = entry.mtime;
  job->stop = &stop_;
  step->bytes = job->stored.size() + entry.form.size;
  step->done = job->done.get_future();
  step->job = job;
  if (pool_ == nullptr)
    pool_ = std::make_unique<WorkerPool>(WorkerPool::DefaultThreads());
  pool_->Post([job] { RunFileJob(*job); });
}

// The entry's bytes as they lie in the archive: neither decrypted nor
// inflated, read to exactly their stored size.
ArchiveResult Extractor::ReadStored(const Entry& entry,
                                    std::vector<unsigned char>* stored) {
  zip_flags_t flags = ZIP_FL_COMPRESSED | (entry.aes ? ZIP_FL_ENCRYPTED : 0);
  StoredReader source(archive_, entry.index, flags, archive_file_.get(),
                      Place(entry));
  if (source.error() != 0) return EntryError(entry, source.error());
  stored->resize(entry.stored_size);
  int error = source.Read(stored->data(), stored->size());
  return error == 0 ? kArchiveOk : EntryError(entry, error);
}

// Where the layout check found the entry's stored bytes, when libzip agrees
// on their size; null otherwise.
const ZipEntryPlace* Extractor::Place(const Entry& entry) const {
  if (archive_file_.get() < 0 || entry.index >= places_.size()) return nullptr;
  const ZipEntryPlace& place = places_[entry.index];
  return place.comp_size == entry.stored_size ? &place : nullptr;
}

ArchiveResult Extractor::FinishFront() {
  Step step = std::move(pending_.front());
  pending_.pop_front();
  pending_bytes_ -= step.bytes;
  return Complete(step);
}

ArchiveResult Extractor::FinishAll() {
  while (!pending_.empty()) {
    ArchiveResult result = FinishFront();
    if (result != kArchiveOk) return result;
  }
  return kArchiveOk;
}

ArchiveResult Extractor::Complete(Step& step) {
  const Entry& entry = *step.entry;
  switch (step.action) {
    case Step::Action::kNothing:
      return kArchiveOk;
    case Step::Action::kFail:
      return step.failure;
    case Step::Action::kRefuse:
      return Refuse(entry);
    case Step::Action::kKeep:
      TellKept(step);
      progress_.Add(entry.size);
      return kArchiveOk;
    default:
      return CompleteFile(step);
  }
}

// Writes a streamed file now, or waits for a worker's file and gives it
// its name.
ArchiveResult Extractor::CompleteFile(Step& step) {
  const Entry& entry = *step.entry;
  if (!step.earlier.empty()) {
    sink_.Note("Replaced " + step.path + " from " + step.earlier + " with " +
               entry.name);
  }
  sink_.Inform("Extracting " + entry.name);
  if (step.action == Step::Action::kStream)
    return WriteFile(entry, step.directory->get(), step.name);
  ArchiveResult result = step.failure;
  if (result == kArchiveOk) result = AwaitJob(step);
  int directory = step.directory->get();
  if (result == kArchiveOk && renameat(directory, step.job->temporary.c_str(),
                                       directory, step.name.c_str()) != 0) {
    result = kArchiveWriteFailed;
  }
  if (result != kArchiveOk) Discard(step);
  return result;
}

ArchiveResult Extractor::AwaitJob(Step& step) {
  while (step.done.wait_for(kPollPeriod) != std::future_status::ready) {
    ForwardProgress(step);
    if (sink_.Cancelled()) return kArchiveCancelled;
  }
  ForwardProgress(step);
  ArchiveResult result = step.done.get();
  if (result == kArchiveOk && sink_.Cancelled()) result = kArchiveCancelled;
  return result;
}

// Progress counts the bytes of the file named next only, so that it moves
// in archive order like the texts.
void Extractor::ForwardProgress(Step& step) {
  int64_t written = step.job->written.load(std::memory_order_relaxed);
  if (written > step.forwarded) progress_.Add(written - step.forwarded);
  step.forwarded = written;
}

// Waits for the step's worker, if any is still on it, and removes the file
// it left under its temporary name.
void Extractor::Discard(Step& step) {
  if (step.job == nullptr) return;
  if (step.done.valid()) step.done.wait();
  if (!step.job->temporary.empty()) {
    unlinkat(step.directory->get(), step.job->temporary.c_str(), 0);
    step.job->temporary.clear();
  }
}

// Stops the workers early and removes what the entries still in line wrote,
// their files and then the folders they made, latest first.
void Extractor::Abandon() {
  stop_ = true;
  for (Step& step : pending_) Discard(step);
  for (auto step = pending_.rbegin(); step != pending_.rend(); ++step) {
    for (auto folder = step->created.rbegin(); folder != step->created.rend();
         ++folder) {
      unlinkat(destination_.get(), folder->c_str(), AT_REMOVEDIR);
    }
  }
  pending_.clear();
  pending_bytes_ = 0;
  stop_ = false;
}

ArchiveResult Extractor::Refuse(const Entry& entry) {
  sink_.Inform("Refused unsafe entry " + entry.name);
  sink_.Note("Refused unsafe entry " + entry.name);
  progress_.Add(entry.size);
  refused_ = true;
  return kArchiveOk;
}

// When an earlier entry of this archive wrote the file (entries of
// different folders meet in one when paths are dropped), the log tells
// which one won.
void Extractor::TellKept(const Step& step) {
  const Entry& entry = *step.entry;
  if (!step.earlier.empty()) {
    sink_.Note("Kept " + step.path + " from " + step.earlier + ", skipped " +
               entry.name);
  }
  sink_.Inform("Kept existing file " + entry.name);
  if (step.earlier.empty()) sink_.Note("Kept existing file " + entry.name);
}

// Opens the folder of the first `count` parts for the step, creating what
// is missing (and noting it in the step), from the deepest folder opened
// before on its way. The folder of consecutive files is found at once.
ArchiveResult Extractor::CachedDirectories(
    const std::vector<std::string>& parts, size_t count, Step* step) {
  if (cached_directory_ != nullptr && cached_parts_.size() == count &&
      std::equal(cached_parts_.begin(), cached_parts_.end(), parts.begin())) {
    step->directory = cached_directory_;
    step->new_directory = cached_new_;
    return kArchiveOk;
  }
  if (root_ == nullptr) {
    root_ = std::make_shared<OwnedFd>(dup(destination_.get()));
    if (root_->get() < 0) {
      root_.reset();
      return kArchiveWriteFailed;
    }
  }
  std::shared_ptr<OwnedFd> current = root_;
  bool made = false;
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += parts[i];
    auto known = folders_.find(path);
    if (known != folders_.end()) {
      current = known->second.fd;
      made = known->second.made;
      continue;
    }
    auto next = std::make_shared<OwnedFd>();
    ArchiveResult result =
        EnterDirectory(current->get(), parts[i], next.get(), &made);
    if (made) {
      step->created.push_back(path);
      made_folders_.insert(path);
    }
    if (result != kArchiveOk) return result;
    if (folders_.size() >= kMaxOpenFolders) folders_.clear();
    folders_[path] = {next, made};
    current = std::move(next);
  }
  cached_parts_.assign(parts.begin(),
                       parts.begin() + static_cast<ptrdiff_t>(count));
  cached_directory_ = current;
  cached_new_ = made;
  step->directory = std::move(current);
  step->new_directory = made;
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
    bool made = false;
    ArchiveResult result =
        EnterDirectory(directory->get(), parts[i], &next, &made);
    if (result != kArchiveOk) return result;
    directory->Reset(next.Release());
  }
  return kArchiveOk;
}

ArchiveResult Extractor::EnterDirectory(int parent, const std::string& name,
                                        OwnedFd* directory, bool* created) {
  *created = mkdirat(parent, name.c_str(), 0777) == 0;
  if (!*created && errno != EEXIST) return kArchiveWriteFailed;
  directory->Reset(openat(parent, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory->get() >= 0) return kArchiveOk;
  struct stat st;
  bool is_link = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode);
  return is_link ? kArchiveUnsafeEntry : kArchiveWriteFailed;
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
  OwnedFd file(CreateTemporary(directory, &temporary, FileMode(entry)));
  if (file.get() < 0) return kArchiveWriteFailed;
  ArchiveResult result = CopyData(entry, file.get());
  if (result == kArchiveOk &&
      (!FinishFile(file.get(), FileMode(entry), umask_, entry.mtime) ||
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
  if (entry.raw) return CopyRawData(entry, fd);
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

// AES entries are decrypted, inflated and authenticated in one pass while
// a thread writes what came out before; a code that does not match fails
// the file before it takes its name.
ArchiveResult Extractor::CopyAesData(const Entry& entry, int fd) {
  AesEntryReader reader;
  ArchiveResult result = reader.Open(archive_, entry.index, request_.password);
  if (result != kArchiveOk) return result;
  BackgroundWriter writer(fd);
  for (;;) {
    BackgroundWriter::Buffer piece = writer.Take();
    size_t filled = 0;
    int64_t n = 0;
    while (filled < BackgroundWriter::kBufferSize &&
           (n = reader.Read(reinterpret_cast<char*>(piece.get()) + filled,
                            std::min(kProgressStep,
                                     BackgroundWriter::kBufferSize - filled))) >
               0) {
      filled += static_cast<size_t>(n);
      progress_.Add(n);
    }
    if (n < 0) return kArchiveDataError;
    if (!writer.Put(std::move(piece), filled)) return kArchiveWriteFailed;
    if (n == 0 && filled < BackgroundWriter::kBufferSize) break;
    if (sink_.Cancelled()) return kArchiveCancelled;
  }
  return writer.Finish();
}

// Plain entries too large to decode whole: their stored bytes are read in
// large pieces and inflated while a thread writes what came out before.
// The data must end its deflate stream exactly at the stated size, with the
// stated checksum; the file is refused otherwise, even when the damage
// shows only at the end.
ArchiveResult Extractor::CopyRawData(const Entry& entry, int fd) {
  StoredReader source(archive_, entry.index, ZIP_FL_COMPRESSED,
                      archive_file_.get(), Place(entry));
  if (source.error() != 0) return EntryError(entry, source.error());
  if (input_ == nullptr) input_.reset(new unsigned char[kInputPiece]);
  ArchiveResult result = kArchiveOk;
  {
    BackgroundWriter writer(fd);
    RawInflater inflater;
    uint32_t crc = 0;
    uint64_t left = entry.stored_size;
    uint64_t produced = 0;
    BackgroundWriter::Buffer piece = writer.Take();
    size_t filled = 0;
    // Hands the filled piece to the writer and takes the next.
    auto hand_over = [&]() {
      bool ok = writer.Put(std::move(piece), filled);
      piece = writer.Take();
      filled = 0;
      return ok ? kArchiveOk : kArchiveWriteFailed;
    };
    constexpr size_t kPiece = BackgroundWriter::kBufferSize;
    while (result == kArchiveOk && left > 0) {
      size_t length = static_cast<size_t>(std::min<uint64_t>(
          left, entry.form.deflated
                    ? kInputPiece
                    : std::min(kProgressStep, kPiece - filled)));
      unsigned char* in =
          entry.form.deflated ? input_.get() : piece.get() + filled;
      if (int error = source.Read(in, length); error != 0) {
        result = EntryError(entry, error);
        break;
      }
      left -= length;
      if (!entry.form.deflated) {
        crc = libdeflate_crc32(crc, in, length);
        filled += length;
        produced += length;
        progress_.Add(static_cast<int64_t>(length));
        if (filled == kPiece) result = hand_over();
      } else {
        inflater.Give(in, length);
        for (;;) {
          size_t before = inflater.Left();
          size_t room = std::min(kProgressStep, kPiece - filled);
          int64_t n = inflater.Inflate(piece.get() + filled, room);
          if (n < 0) {
            result = kArchiveDataError;
            break;
          }
          filled += static_cast<size_t>(n);
          produced += static_cast<uint64_t>(n);
          progress_.Add(n);
          // More than the stated size is refused before it reaches the disk.
          if (produced > entry.form.size) {
            result = kArchiveDataError;
            break;
          }
          bool full = static_cast<size_t>(n) == room;
          if (filled == kPiece && (result = hand_over()) != kArchiveOk) break;
          if (inflater.Ended() || (!full && inflater.Left() == 0)) break;
          if (n == 0 && inflater.Left() == before) {
            result = kArchiveDataError;  // no progress: a damaged stream
            break;
          }
        }
      }
      if (result == kArchiveOk && sink_.Cancelled()) result = kArchiveCancelled;
    }
    if (entry.form.deflated) crc = inflater.Crc();
    if (result == kArchiveOk &&
        ((entry.form.deflated && !inflater.Ended()) ||
         produced != entry.form.size ||
         (entry.form.check_crc && crc != entry.form.crc))) {
      result = kArchiveDataError;
    }
    if (result == kArchiveOk && filled > 0) {
      if (!writer.Put(std::move(piece), filled)) result = kArchiveWriteFailed;
    }
    ArchiveResult written = writer.Finish();
    if (result == kArchiveOk) result = written;
  }
  return result;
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

}  // namespace

ArchiveResult ExtractZipArchive(const UnzipRequest& request,
                                ArchiveProgressSink& sink) {
  return Extractor(request, sink).Run();
}

}  // namespace korvo
