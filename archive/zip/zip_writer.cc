#include "archive/zip/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/zip/compression_pipeline.h"
#include "archive/zip/file_list.h"
#include "archive/zip/input_file.h"
#include "archive/zip/piece_source.h"
#include "archive/zip/worker_pool.h"
#include "archive/zip/write_progress.h"
#include "archive/zip/zip_error.h"
#include "archive/zip/zip_times.h"

namespace korvo {

namespace {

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

// The source of a stored entry: reads one file when libzip asks for it, tells
// the sink the file's name when it is opened and counts the bytes read.
// libzip computes the CRC itself.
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

// Adds the files in three steps: the pipeline starts compressing; each file
// becomes an entry once the pipeline knows whether it is stored; zip_close
// then writes the entries while the pipeline compresses ahead of it.
class ArchiveWriter {
 public:
  ArchiveWriter(const ZipRequest& request, ArchiveProgressSink& sink)
      : request_(request), progress_{&sink, ByteProgress(&sink, 0)} {}
  // The archive goes first: its sources hand their pieces back to the
  // pipeline when freed. A pipeline left with work queued stops at once.
  ~ArchiveWriter() {
    if (pipeline_ != nullptr) pipeline_->Stop();
    if (archive_ != nullptr) zip_discard(archive_);
  }

  ArchiveResult Run();

 private:
  ArchiveResult Open();
  ArchiveResult Find();
  void StartPipeline();
  ArchiveResult Add(size_t file);
  ArchiveResult AddDirectory(const FileToAdd& file);
  ArchiveResult SetDetails(zip_int64_t index, const FileToAdd& file,
                           zip_int32_t method);
  bool SetTimes(zip_uint64_t entry, time_t mtime);
  zip_int64_t Locate(const std::string& name) const;
  ArchiveResult Close();
  ArchiveResult LastError() const {
    return ArchiveResultFromZipError(
        zip_error_code_zip(zip_get_error(archive_)));
  }

  const ZipRequest& request_;
  WriteProgress progress_;
  std::vector<FileToAdd> files_;
  std::unique_ptr<CompressionPipeline> pipeline_;
  zip_t* archive_ = nullptr;
  struct stat archive_stat_ = {};
};

ArchiveResult ArchiveWriter::Run() {
  if (request_.level < 0 || request_.level > 9) return kArchiveBadCall;
  ArchiveResult result = Open();
  if (result == kArchiveOk) result = Find();
  if (result == kArchiveOk) StartPipeline();
  int64_t total = 0;
  for (const FileToAdd& file : files_) total += file.size;
  progress_.bytes = ByteProgress(progress_.sink, total);
  progress_.bytes.Report(0);
  // Adding waits for the files to be compressed: a close-down is asked for
  // here as well as while libzip writes.
  for (size_t i = 0; result == kArchiveOk && i < files_.size(); ++i) {
    result = progress_.Cancelled() ? kArchiveCancelled : Add(i);
  }
  if (result == kArchiveOk) {
    pipeline_->BeginWriting();
    result = Close();
  }
  if (result == kArchiveOk) progress_.bytes.Report(100);
  return result;
}

void ArchiveWriter::StartPipeline() {
  PipelineSettings settings;
  settings.level = request_.level;
  settings.password = request_.password;
  settings.workers =
      request_.workers > 0 ? request_.workers : DefaultWorkerCount();
  std::filesystem::path parent =
      std::filesystem::path(request_.archive).parent_path();
  settings.spill_directory = parent.empty() ? "." : parent.string();
  settings.cancelled = [this] { return progress_.Cancelled(); };
  pipeline_ = std::make_unique<CompressionPipeline>(settings, files_);
  pipeline_->Start();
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

ArchiveResult ArchiveWriter::Find() {
  std::string failed_item;
  ArchiveResult result =
      FindFilesToAdd(request_.items, archive_stat_.st_dev, archive_stat_.st_ino,
                     &files_, &failed_item);
  if (result == kArchiveReadFailed) {
    progress_.sink->Inform("Cannot read " + failed_item);
    progress_.sink->Note("Cannot read " + failed_item);
  } else if (result != kArchiveOk) {
    progress_.sink->Inform("Nothing matches " + failed_item);
  }
  return result;
}

// A stored file is read by its own source; every other file's bytes come
// from the pipeline.
ArchiveResult ArchiveWriter::Add(size_t i) {
  const FileToAdd& file = files_[i];
  if (file.is_directory) return AddDirectory(file);
  bool stored = pipeline_->StoredAsIs(i);
  zip_source_t* source =
      stored ? zip_source_function(archive_, FileSource::Call,
                                   new FileSource(file, &progress_))
             : MakePieceSource(archive_, pipeline_.get(), i, file, &progress_);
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
  pipeline_->Place(i, static_cast<zip_uint64_t>(index));
  return SetDetails(index, file, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
}

// A directory entry keeps empty directories and the directories' modes;
// one that is in the archive already stays.
ArchiveResult ArchiveWriter::AddDirectory(const FileToAdd& file) {
  zip_int64_t index = Locate(file.entry_name);
  if (index < 0)
    index = zip_dir_add(archive_, file.entry_name.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return LastError();
  return SetDetails(index, file, -1);
}

// `method` is the entry's compression method, -1 for a directory. An
// encrypted entry is given AES-256 without a password: its source hands
// libzip bytes that are encrypted already.
ArchiveResult ArchiveWriter::SetDetails(zip_int64_t index,
                                        const FileToAdd& file,
                                        zip_int32_t method) {
  auto entry = static_cast<zip_uint64_t>(index);
  bool ok = zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX,
                                             UnixAttributes(file)) == 0 &&
            SetTimes(entry, file.mtime);
  if (ok && method >= 0) {
    ok = zip_set_file_compression(archive_, entry, method,
                                  static_cast<zip_uint32_t>(request_.level)) ==
         0;
  }
  if (ok && method >= 0 && !request_.password.empty()) {
    ok = zip_file_set_encryption(archive_, entry, ZIP_EM_AES_256, nullptr) == 0;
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
