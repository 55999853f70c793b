#include "archive/zip/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "archive/zip/file_list.h"
#include "archive/zip/zip_error.h"

namespace korvo {

namespace {

// What the file sources share while libzip writes the archive.
struct WriteProgress {
  ArchiveProgressSink* sink;
  ByteProgress bytes;
  bool input_failed = false;
};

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
  fd_ = open(file_.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Fail(ZIP_ER_OPEN);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  progress_->sink->Inform("Adding " + file_.entry_name);
  return 0;
}

zip_int64_t FileSource::Read(void* data, zip_uint64_t length) {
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
  st->mtime = file_.mtime;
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
  int error = 0;
  archive_ = zip_open(request_.archive.c_str(), ZIP_CREATE, &error);
  if (archive_ == nullptr) return ArchiveResultFromZipError(error);
  if (stat(request_.archive.c_str(), &archive_stat_) != 0) archive_stat_ = {};
  return kArchiveOk;
}

ArchiveResult ArchiveWriter::Find(std::vector<FileToAdd>* files) {
  std::string failed_item;
  ArchiveResult result =
      FindFilesToAdd(request_.items, archive_stat_.st_dev, archive_stat_.st_ino,
                     files, &failed_item);
  if (result != kArchiveOk)
    progress_.sink->Inform("Nothing matches " + failed_item);
  return result;
}

ArchiveResult ArchiveWriter::Add(const FileToAdd& file) {
  if (file.is_directory) return AddDirectory(file);
  zip_source_t* source = zip_source_function(archive_, FileSource::Call,
                                             new FileSource(file, &progress_));
  if (source == nullptr) return LastError();
  zip_int64_t index = zip_file_add(archive_, file.entry_name.c_str(), source,
                                   ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    return LastError();
  }
  return SetDetails(index, file, true);
}

// A directory entry keeps empty directories and the directories' modes;
// one that is in the archive already stays.
ArchiveResult ArchiveWriter::AddDirectory(const FileToAdd& file) {
  zip_int64_t index = zip_name_locate(archive_, file.entry_name.c_str(), 0);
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
            zip_file_set_mtime(archive_, entry, file.mtime, 0) == 0;
  if (ok && compress) {
    zip_int32_t method = request_.level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    ok = zip_set_file_compression(archive_, entry, method,
                                  static_cast<zip_uint32_t>(request_.level)) ==
         0;
  }
  if (ok && compress && !request_.password.empty()) {
    ok = zip_file_set_encryption(archive_, entry, ZIP_EM_AES_256,
                                 request_.password.c_str()) == 0;
  }
  return ok ? kArchiveOk : LastError();
}

ArchiveResult ArchiveWriter::Close() {
  if (zip_close(archive_) == 0) {
    archive_ = nullptr;
    return kArchiveOk;
  }
  // The archive stays open after a failed close; the destructor discards
  // it together with the temporary file.
  return progress_.input_failed ? kArchiveReadFailed : LastError();
}

}  // namespace

ArchiveResult WriteZipArchive(const ZipRequest& request,
                              ArchiveProgressSink& sink) {
  return ArchiveWriter(request, sink).Run();
}

}  // namespace korvo
