// Reading the files that go into an archive.
#ifndef KORVO_ARCHIVE_ZIP_INPUT_FILE_H_
#define KORVO_ARCHIVE_ZIP_INPUT_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

// Opens `path` for reading without blocking (a pipe swapped in for a file
// would wait for a writer for ever) and only when it is a regular file.
// Returns the descriptor, or -1 with errno set.
int OpenRegularFile(const std::string& path);

// Bytes of a file read by ReadFileRange.
struct FileRange {
  std::vector<uint8_t> bytes;
  int zip_error = 0;     // 0, ZIP_ER_OPEN or ZIP_ER_READ
  int system_error = 0;  // errno of the failure
};

// The most that ReadFileRange reads beyond the length asked for.
inline constexpr int64_t kMaxGrowth = 64 << 20;

// Reads up to `length` bytes of `path` from `offset`; fewer when the file
// ends first. With `to_end`, goes on to the end of the file: a file that
// grew since it was listed is read as it is now, and one that claims no
// size but fails to read (such as /proc/self/mem) fails here. A file that
// grew by more than kMaxGrowth fails with EFBIG.
FileRange ReadFileRange(const std::string& path, int64_t offset, int64_t length,
                        bool to_end);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_INPUT_FILE_H_
