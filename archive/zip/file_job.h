// Writing extracted files: descriptors, temporary names, and the part of one
// file's extraction that can run on a worker thread.
#ifndef KORVO_ARCHIVE_ZIP_FILE_JOB_H_
#define KORVO_ARCHIVE_ZIP_FILE_JOB_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip/entry_data.h"
#include "archive/zip/zip_library.h"

namespace korvo {

// A file descriptor that is closed when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { Reset(-1); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd);
  // Closes now and returns false when closing reported an error.
  bool Close();
  // Gives up the descriptor without closing it and returns it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes all `length` bytes of `data` to `fd`. Returns kArchiveOk or
// kArchiveWriteFailed.
[[nodiscard]] ArchiveResult WriteAll(int fd, const unsigned char* data,
                                     size_t length);

// Creates a new empty file with a hidden temporary name in `directory`,
// with the permission bits `mode` as the umask leaves them (the descriptor
// may write whatever they are). Returns its descriptor and sets `name`, or
// returns -1. Safe to call from several threads at once.
int CreateTemporary(int directory, std::string* name, mode_t mode);

// Gives the file open as `fd`, made by CreateTemporary with `mode` under
// the umask `mask`, exactly the permission bits `mode` (a call only when
// the umask took some away) and the modification time. Returns false when
// the file system refuses either.
bool FinishFile(int fd, mode_t mode, mode_t mask, time_t mtime);

// One file decoded whole in memory and written under a temporary name by a
// worker; the extraction renames it once every entry before it is done.
struct FileJob {
  // Set before the job runs.
  std::vector<unsigned char> stored;  // the entry's bytes as in the archive
  StoredForm form;
  const std::string* password = nullptr;
  std::shared_ptr<OwnedFd> directory;  // where the file goes
  mode_t mode = 0;                     // the permission bits it gets
  mode_t umask = 0;                    // the process's file mode mask
  time_t mtime = 0;
  const std::atomic<bool>* stop = nullptr;  // set: give up soon

  // Counts the bytes written so far, while the job runs.
  std::atomic<int64_t> written{0};

  // Set by RunFileJob before `done` is ready: the temporary name (empty
  // when the job failed, having removed its file).
  std::string temporary;
  std::promise<ArchiveResult> done;
};

// Decodes the job's bytes and writes them to a new temporary file in its
// directory with its mode and time, then makes `done` ready with the
// result: kArchiveOk, a result of DecodeEntryData, kArchiveWriteFailed, or
// kArchiveCancelled when `stop` was set. Frees the job's buffers.
void RunFileJob(FileJob& job);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_FILE_JOB_H_
