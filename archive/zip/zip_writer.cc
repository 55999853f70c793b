#include "archive/zip/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/zip/file_list.h"
#include "archive/zip/zip_error.h"
#include "archive/zip/zip_times.h"

namespace korvo {

namespace {

// What the file sources share while libzip writes the archive.
struct WriteProgress {
  ArchiveProgressSink* sink;
  ByteProgress bytes;
  bool input_failed = false;
  bool cancelled = false;

  // Asks the sink once more whether to stop; remembers a yes.
  bool Cancelled() {
    cancelled = cancelled || sink->Cancelled();
    return cancelled;
  }
};

// How much of a file's start is compressed to judge whether it compresses.
constexpr size_t kSampleSize = 256 * 1024;

// Opens a file to add without blocking (a pipe swapped in for it would
// wait for a writer for ever) and only when it is a regular file.
int OpenRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    errno = EINVAL;
    fd = -1;
  }
  return fd;
}

// Returns true when `text` is valid UTF-8 (plain ASCII included).
bool IsUtf8(std::string_view text) {
  size_t follow = 0;
  for (char byte : text) {
    auto c = static_cast<unsigned char>(byte);
    if (follow > 0) {
      if ((c & 0xC0) != 0x80) return false;
      --follow;
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
    } else if (c >= 0xE0 && c < 0xF0) {
      follow = 2;
    } else if (c >= 0xC2 && c < 0xE0) {
      follow = 1;
    } else if (c >= 0x80) {
      return false;
    }
  }
  return follow == 0;
}

// Deflates the start of the file quickly: data that does not shrink by at
// least 1% (already compressed or encrypted) is better stored.
bool Compresses(const std::string& path) {
  int fd = OpenRegularFile(path);
  if (fd < 0) return true;  // the read fails later and says so
  std::vector<unsigned char> sample(kSampleSize);
  ssize_t n = pread(fd, sample.data(), sample.size(), 0);
  close(fd);
  if (n <= 0) return true;
  auto length = static_cast<uLong>(n);
  uLongf packed_length = compressBound(length);
  std::vector<unsigned char> packed(packed_length);
  if (compress2(packed.data(), &packed_length, sample.data(), length, 1) !=
      Z_OK) {
    return true;
  }
  return packed_length * 100 < length * 99;
}

// A libzip source that reads one file when libzip asks for it, tells the
// sink the file's name when it is opened and counts the bytes read.
class FileSource {
 public:
  FileSource(const FileToAdd& file, WriteProgress* progress)
      : file_(file), progress_(progress) {
    zip_error_init(&error_);
  }
  ~FileSource() {
    Close();
    zip_error_fini(&error_);
  }

  static zip_int64_t Call(void* state, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
    return static_cast<FileSource*>(state)->Handle(data, length, command);
  }

 private:
  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
  zip_int64_t Open();
  zip_int64_t Read(void* data, zip_uint64_t length);
  zip_int64_t Stat(void* data) const;
  zip_int64_t Fail(int zip_error_code);
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  FileToAdd file_;
  WriteProgress* progress_;
  zip_error_t error_;
  int fd_ = -1;
};

zip_int64_t FileSource::Handle(void* data, zip_uint64_t length,
                               zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return Open();
    case ZIP_SOURCE_READ:
      return Read(data, length);
    case ZIP_SOURCE_CLOSE:
      Close();
      return 0;
    case ZIP_SOURCE_STAT:
      return Stat(data);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_FREE:
      delete this;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
          ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

zip_int64_t FileSource::Open() {
  fd_ = OpenRegularFile(file_.path);
  if (fd_ < 0) return Fail(ZIP_ER_OPEN);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  progress_->sink->Inform("Adding " + file_.entry_name);
  return 0;
}

zip_int64_t FileSource::Read(void* data, zip_uint64_t length) {
  if (progress_->Cancelled()) {
    zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
    return -1;
  }
  ssize_t n;
  do {
    n = read(fd_, data, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(ZIP_ER_READ);
  progress_->bytes.Add(n);
  return n;
}

zip_int64_t FileSource::Stat(void* data) const {
  auto* st = static_cast<zip_stat_t*>(data);
  zip_stat_init(st);
  st->size = static_cast<zip_uint64_t>(file_.size);
  st->mtime = ClampToDosRange(file_.mtime);
  st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  return sizeof(*st);
}

zip_int64_t FileSource::Fail(int zip_error_code) {
  zip_error_set(&error_, zip_error_code, errno);
  progress_->input_failed = true;
  return -1;
}

// Unix permission bits in the upper half of the external attributes, the
// way unzip and Python's zipfile read them back.
zip_uint32_t UnixAttributes(const FileToAdd& file) {
  return static_cast<zip_uint32_t>(file.mode & 0177777) << 16;
}

class ArchiveWriter {
 public:
  ArchiveWriter(const ZipRequest& request, ArchiveProgressSink& sink)
      : request_(request), progress_{&sink, ByteProgress(&sink, 0)} {}
  ~ArchiveWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  ArchiveResult Run();

 private:
  ArchiveResult Open();
  ArchiveResult Find(std::vector<FileToAdd>* files);
  ArchiveResult Add(const FileToAdd& file);
  ArchiveResult AddDirectory(const FileToAdd& file);
  ArchiveResult SetDetails(zip_int64_t index, const FileToAdd& file,
                           bool compress);
  bool SetTimes(zip_uint64_t entry, time_t mtime);
  zip_int64_t Locate(const std::string& name) const;
  zip_int32_t MethodFor(const FileToAdd& file) const;
  ArchiveResult Close();
  ArchiveResult LastError() const {
    return ArchiveResultFromZipError(
        zip_error_code_zip(zip_get_error(archive_)));
  }

  const ZipRequest& request_;
  WriteProgress progress_;
  zip_t* archive_ = nullptr;
  struct stat archive_stat_ = {};
};

ArchiveResult ArchiveWriter::Run() {
  if (request_.level < 0 || request_.level > 9) return kArchiveBadCall;
  ArchiveResult result = Open();
  std::vector<FileToAdd> files;
  if (result == kArchiveOk) result = Find(&files);
  int64_t total = 0;
  for (const FileToAdd& file : files) total += file.size;
  progress_.bytes = ByteProgress(progress_.sink, total);
  progress_.bytes.Report(0);
  for (size_t i = 0; result == kArchiveOk && i < files.size(); ++i)
    result = Add(files[i]);
  if (result == kArchiveOk) result = Close();
  if (result == kArchiveOk) progress_.bytes.Report(100);
  return result;
}

ArchiveResult ArchiveWriter::Open() {
  if (stat(request_.archive.c_str(), &archive_stat_) != 0) archive_stat_ = {};
  if (S_ISDIR(archive_stat_.st_mode)) return kArchiveCannotOpen;
  int error = 0;
  archive_ = zip_open(request_.archive.c_str(), ZIP_CREATE, &error);
  if (archive_ == nullptr) return ArchiveResultFromZipError(error);
  // Asked while libzip copies entries of an existing archive, too.
  zip_register_cancel_callback_with_state(
      archive_,
      [](zip_t*, void* state) {
        return static_cast<WriteProgress*>(state)->Cancelled() ? 1 : 0;
      },
      nullptr, &progress_);
  return kArchiveOk;
}

ArchiveResult ArchiveWriter::Find(std::vector<FileToAdd>* files) {
  std::string failed_item;
  ArchiveResult result =
      FindFilesToAdd(request_.items, archive_stat_.st_dev, archive_stat_.st_ino,
                     files, &failed_item);
  if (result == kArchiveReadFailed) {
    progress_.sink->Inform("Cannot read " + failed_item);
    progress_.sink->Note("Cannot read " + failed_item);
  } else if (result != kArchiveOk) {
    progress_.sink->Inform("Nothing matches " + failed_item);
  }
  return result;
}

ArchiveResult ArchiveWriter::Add(const FileToAdd& file) {
  if (file.is_directory) return AddDirectory(file);
  zip_source_t* source = zip_source_function(archive_, FileSource::Call,
                                             new FileSource(file, &progress_));
  if (source == nullptr) return LastError();
  zip_int64_t index = Locate(file.entry_name);
  if (index >= 0) {
    if (zip_file_replace(archive_, static_cast<zip_uint64_t>(index), source,
                         0) != 0) {
      index = -1;
    }
  } else {
    index = zip_file_add(archive_, file.entry_name.c_str(), source,
                         ZIP_FL_ENC_GUESS);
  }
  if (index < 0) {
    zip_source_free(source);
    return LastError();
  }
  return SetDetails(index, file, true);
}

// A directory entry keeps empty directories and the directories' modes;
// one that is in the archive already stays.
ArchiveResult ArchiveWriter::AddDirectory(const FileToAdd& file) {
  zip_int64_t index = Locate(file.entry_name);
  if (index < 0)
    index = zip_dir_add(archive_, file.entry_name.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return LastError();
  return SetDetails(index, file, false);
}

ArchiveResult ArchiveWriter::SetDetails(zip_int64_t index,
                                        const FileToAdd& file, bool compress) {
  auto entry = static_cast<zip_uint64_t>(index);
  bool ok = zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX,
                                             UnixAttributes(file)) == 0 &&
            SetTimes(entry, file.mtime);
  if (ok && compress) {
    ok = zip_set_file_compression(archive_, entry, MethodFor(file),
                                  static_cast<zip_uint32_t>(request_.level)) ==
         0;
  }
  if (ok && compress && !request_.password.empty()) {
    ok = zip_file_set_encryption(archive_, entry, ZIP_EM_AES_256,
                                 request_.password.c_str()) == 0;
  }
  return ok ? kArchiveOk : LastError();
}

// The DOS time, clamped to its range, for the tools that read only it; the
// time in UTC to the second in the extended timestamp, or for times beyond
// its 32 bits in the NTFS field. Fields of an entry being replaced go first.
bool ArchiveWriter::SetTimes(zip_uint64_t entry, time_t mtime) {
  const zip_flags_t both = ZIP_FL_LOCAL | ZIP_FL_CENTRAL;
  for (zip_uint16_t id : {kExtendedTimeField, kNtfsTimeField}) {
    if (zip_file_extra_field_delete_by_id(archive_, entry, id,
                                          ZIP_EXTRA_FIELD_ALL, both) != 0) {
      return false;
    }
  }
  std::vector<uint8_t> data = ExtendedTimeData(mtime);
  zip_uint16_t id = kExtendedTimeField;
  if (data.empty()) {
    data = NtfsTimeData(mtime);
    id = kNtfsTimeField;
  }
  return zip_file_set_mtime(archive_, entry, ClampToDosRange(mtime), 0) == 0 &&
         zip_file_extra_field_set(
             archive_, entry, id, ZIP_EXTRA_FIELD_NEW, data.data(),
             static_cast<zip_uint16_t>(data.size()), both) == 0;
}

// Finds the entry of `name`, -1 when there is none. libzip's name table
// holds names that are not UTF-8 converted from code page 437, so such a
// name would never meet its own entry again. It is compared byte for byte
// instead: the code page flag makes libzip walk the entries rather than use
// its table, and the raw flag compares the stored bytes.
zip_int64_t ArchiveWriter::Locate(const std::string& name) const {
  zip_flags_t flags = IsUtf8(name) ? 0 : ZIP_FL_ENC_RAW | ZIP_FL_ENC_CP437;
  return zip_name_locate(archive_, name.c_str(), flags);
}

zip_int32_t ArchiveWriter::MethodFor(const FileToAdd& file) const {
  if (request_.level == 0 || !Compresses(file.path)) return ZIP_CM_STORE;
  return ZIP_CM_DEFLATE;
}

ArchiveResult ArchiveWriter::Close() {
  if (zip_close(archive_) == 0) {
    archive_ = nullptr;
    return kArchiveOk;
  }
  // The archive stays open after a failed close; the destructor discards
  // it together with the temporary file.
  if (progress_.cancelled) return kArchiveCancelled;
  return progress_.input_failed ? kArchiveReadFailed : LastError();
}

}  // namespace

ArchiveResult WriteZipArchive(const ZipRequest& request,
                              ArchiveProgressSink& sink) {
  return ArchiveWriter(request, sink).Run();
}

}  // namespace korvo
