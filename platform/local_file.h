// The local file of a transfer: created empty, opened with other writers
// shut out, read at 1-based byte positions and written by appending. Small
// reads and appends go through one buffer much larger than a transfer
// block, so that a file moved in blocks costs one system call per buffer
// rather than one per block; large ones go straight between the caller's
// memory and the system, and from a pipe the system moves the bytes itself
// (splice), with no copy in this program's memory.
//
// Sharing: Open takes an advisory lock over the whole file (an
// open-file-description lock): a write lock when the file is opened for
// writing, a shared read lock when it is only read. Either refuses another
// program's write lock while it is held; a program that takes no lock can
// still read and write the file, since Linux has no mandatory locks.
#ifndef KORVO_PLATFORM_LOCAL_FILE_H_
#define KORVO_PLATFORM_LOCAL_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

// Size of the buffer through which the file is read and written.
inline constexpr int64_t kLocalFileBufferSize = 256 * 1024;

// Bytes of a local file mapped into memory (see LocalFile::Map); unmapped
// when the object goes.
class LocalFileMapping {
 public:
  LocalFileMapping() = default;
  ~LocalFileMapping();
  LocalFileMapping(const LocalFileMapping&) = delete;
  LocalFileMapping& operator=(const LocalFileMapping&) = delete;

  const char* data() const { return data_; }
  int64_t size() const { return size_; }

 private:
  friend class LocalFile;
  void Release();

  void* base_ = nullptr;
  size_t length_ = 0;
  const char* data_ = nullptr;
  int64_t size_ = 0;
};

// How Open opens a file.
enum class LocalFileAccess {
  kReadWrite,  // reading and appending (a download's file)
  kRead,       // reading only (an upload's file, which may be read-only)
};

class LocalFile {
 public:
  LocalFile() = default;
  // Closes the file when it is still open; bytes that cannot be written
  // then are lost, so callers close explicitly.
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Each call below sets ErrorCode to 0 on success and to the system's
  // error number on failure, and ErrorText to that number's text.

  // Creates `path` as an empty file, replacing the contents of an existing
  // one, and leaves it closed. Returns true on success.
  [[nodiscard]] bool Create(const std::string& path);

  // Opens the existing file `path` with `access` and takes the lock
  // described above. Returns true on success; false when the file cannot be
  // opened, is a directory or is locked by another program. Requires that
  // no file is open on this object.
  [[nodiscard]] bool Open(const std::string& path,
                          LocalFileAccess access = LocalFileAccess::kReadWrite);

  // Stores the file's size in bytes, appended bytes included, in `*size`.
  // Returns true on success. Requires an open file.
  [[nodiscard]] bool Size(int64_t* size);

  // Reads up to `count` bytes from 1-based byte `position` into `buffer`
  // and stores how many were delivered in `*delivered` (fewer than `count`
  // only at the end of the file; after a failure, those read before it).
  // Returns true on success. Requires an open file and `position` >= 1.
  [[nodiscard]] bool ReadAt(int64_t position, char* buffer, int64_t count,
                            int64_t* delivered);

  // Maps up to `count` bytes from 1-based byte `position` into
  // `*mapping` (fewer at the end of the file, none past it), for handing to
  // the system: this program must not read them itself, since a file cut
  // short under the mapping would fault. Returns false when the file cannot
  // be mapped (then it is read with ReadAt). Requires an open file.
  [[nodiscard]] bool Map(int64_t position, int64_t count,
                         LocalFileMapping* mapping);

  // Appends `count` bytes of `data` at the end of the file. The bytes may
  // wait in the buffer: a failure to write them is reported by a later
  // Append or by Close. Returns true on success. Requires an open file.
  [[nodiscard]] bool Append(const char* data, int64_t count);
  // Appends the `count` bytes waiting in `pipe`, taking them out of it
  // (after a failure some may stay). Returns true on success.
  [[nodiscard]] bool AppendFromPipe(int pipe, int64_t count);

  // Writes what waits in the buffer, releases the lock and closes the file.
  // Returns true on success; on failure the file is closed all the same.
  // Closing an object with no open file succeeds and does nothing.
  [[nodiscard]] bool Close();

  bool IsOpen() const { return fd_ >= 0; }
  int ErrorCode() const { return error_code_; }
  const std::string& ErrorText() const { return error_text_; }

 private:
  bool Succeed();
  bool Fail(int error_number);
  bool Flush();
  bool WriteAll(const char* data, int64_t count);
  bool FillReadCache(int64_t offset);
  bool ReadDirect(int64_t offset, char* buffer, int64_t count,
                  int64_t* delivered);
  bool CopyPipeToFile(int pipe, int64_t count);

  int fd_ = -1;
  int error_code_ = 0;
  std::string error_text_;
  std::vector<char> buffer_;
  // Bytes appended but not yet written, at the start of buffer_.
  int64_t pending_ = 0;
  // The file's bytes [cache_offset_, cache_offset_ + cache_length_) held in
  // buffer_ for reading; cache_length_ is 0 when nothing is held.
  int64_t cache_offset_ = 0;
  int64_t cache_length_ = 0;
};

}  // namespace korvo

#endif  // KORVO_PLATFORM_LOCAL_FILE_H_
