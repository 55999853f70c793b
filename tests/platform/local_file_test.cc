// The local file layer on real files: contents through the buffer and
// through pipes, reads at positions, the write lock and the error codes.
#include "platform/local_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/toolkit.h"

namespace korvo {
namespace {

using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(LocalFileTest, CreateReplacesAnExistingFileWithAnEmptyOne) {
  TempDir dir;
  WriteFile(dir.Join("f"), "old contents");
  LocalFile file;
  ASSERT_TRUE(file.Create(dir.Join("f")));
  EXPECT_EQ(file.ErrorCode(), 0);
  EXPECT_EQ(ReadFile(dir.Join("f")), "");
}

TEST(LocalFileTest, FailuresGiveTheSystemsCodeAndText) {
  TempDir dir;
  LocalFile file;
  EXPECT_FALSE(file.Create(dir.Join("missing/f")));
  EXPECT_EQ(file.ErrorCode(), ENOENT);
  EXPECT_EQ(file.ErrorText(), "No such file or directory");
  EXPECT_FALSE(file.Open(dir.Join("absent")));
  EXPECT_EQ(file.ErrorCode(), ENOENT);
  EXPECT_FALSE(file.Open(dir.path()));
  EXPECT_EQ(file.ErrorCode(), EISDIR);
  EXPECT_FALSE(file.IsOpen());
}

TEST(LocalFileTest, AppendedBlocksLandByteForByte) {
  TempDir dir;
  // Blocks of odd sizes cross the buffer's edges many times, and one block
  // is larger than the buffer.
  std::string expected;
  LocalFile file;
  ASSERT_TRUE(file.Create(dir.Join("f")));
  ASSERT_TRUE(file.Open(dir.Join("f")));
  unsigned seed = 1;
  for (size_t size : {1u, 999u, 1000u, 1001u, 300000u, 7u, 70000u, 1000u}) {
    std::string block = RandomBytes(size, seed++);
    ASSERT_TRUE(file.Append(block.data(), static_cast<int64_t>(block.size())));
    expected += block;
  }
  int64_t size = 0;
  ASSERT_TRUE(file.Size(&size));
  EXPECT_EQ(size, static_cast<int64_t>(expected.size()));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(dir.Join("f")), expected);
}

// A non-blocking pipe with room for `capacity` bytes (whole pages).
class TestPipe {
 public:
  explicit TestPipe(int capacity) {
    EXPECT_EQ(pipe2(ends_, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(fcntl(ends_[1], F_SETPIPE_SZ, capacity), capacity);
  }
  ~TestPipe() {
    close(ends_[0]);
    close(ends_[1]);
  }
  int read_end() const { return ends_[0]; }
  void Put(const std::string& bytes) {
    ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST(LocalFileTest, PiecesFromAPipeLandInOrderAfterWhatTheFileHeld) {
  TempDir dir;
  WriteFile(dir.Join("f"), "held before");
  std::string expected = "held before";
  LocalFile file;
  ASSERT_TRUE(file.Open(dir.Join("f")));
  TestPipe pipe(1 << 16);
  // A buffered block, a piece from the pipe, a block written at once, a
  // buffered block and another piece: each lands after the one before.
  const std::string small = RandomBytes(999, 1), piece = RandomBytes(60000, 2),
                    large = RandomBytes(300000, 3), tail = RandomBytes(7, 4);
  ASSERT_TRUE(file.Append(small.data(), 999));
  pipe.Put(piece);
  ASSERT_TRUE(file.AppendFromPipe(pipe.read_end(), 60000));
  ASSERT_TRUE(file.Append(large.data(), 300000));
  ASSERT_TRUE(file.Append(tail.data(), 7));
  pipe.Put(piece);
  ASSERT_TRUE(file.AppendFromPipe(pipe.read_end(), 60000));
  expected += small + piece + large + tail + piece;
  int64_t size = 0;
  ASSERT_TRUE(file.Size(&size));
  EXPECT_EQ(size, static_cast<int64_t>(expected.size()));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(dir.Join("f")), expected);
}

struct ReadCase {
  int64_t position;
  int64_t count;
  int64_t delivered;
};

TEST(LocalFileTest, ReadsAtOneBasedPositions) {
  TempDir dir;
  const std::string contents = RandomBytes(600000, 7);
  WriteFile(dir.Join("f"), contents);
  LocalFile file;
  ASSERT_TRUE(file.Open(dir.Join("f")));
  // Positions across the buffer's edge (262144), backwards, the last block,
  // past the end of the file and large reads.
  const ReadCase cases[] = {
      {1, 1000, 1000},      {2, 10, 10},       {262144, 1000, 1000},
      {262145, 1000, 1000}, {100, 1000, 1000}, {599001, 1000, 1000},
      {599501, 1000, 500},  {600001, 1000, 0}, {700000, 1000, 0},
      // Large reads go straight to the caller.
      {3, 262144, 262144},  {400001, 300000, 200000}, {70000, 65536, 65536},
  };

  for (const ReadCase& c : cases) {
    std::string block(static_cast<size_t>(c.count), '\0');
    int64_t delivered = -1;
    ASSERT_TRUE(file.ReadAt(c.position, block.data(), c.count, &delivered))
        << c.position;
    ASSERT_EQ(delivered, c.delivered) << c.position;
    if (delivered > 0) {
      const auto length = static_cast<size_t>(delivered);
      EXPECT_EQ(block.substr(0, length),
                contents.substr(static_cast<size_t>(c.position - 1), length))
          << c.position;
    }
  }
  EXPECT_TRUE(file.Close());
}

TEST(LocalFileTest, OpenShutsOutOtherLockingWritersButNotReaders) {
  TempDir dir;
  WriteFile(dir.Join("f"), "shared");
  LocalFile first;
  ASSERT_TRUE(first.Open(dir.Join("f")));
  LocalFile second;
  EXPECT_FALSE(second.Open(dir.Join("f")));
  EXPECT_EQ(second.ErrorCode(), EAGAIN);
  EXPECT_EQ(ReadFile(dir.Join("f")), "shared");
  ASSERT_TRUE(first.Close());
  EXPECT_TRUE(second.Open(dir.Join("f")));
}

TEST(LocalFileTest, AWriteThatFailsLaterIsReportedByClose) {
  // Every write to /dev/full fails with "no space": the bytes wait in the
  // buffer, so the failure shows when they are written on closing.
  LocalFile file;
  ASSERT_TRUE(file.Open("/dev/full"));
  std::string block(1000, 'x');
  ASSERT_TRUE(file.Append(block.data(), static_cast<int64_t>(block.size())));
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(file.ErrorCode(), ENOSPC);
  EXPECT_EQ(file.ErrorText(), "No space left on device");
  EXPECT_FALSE(file.IsOpen());
  // A piece from a pipe is written at once, and fails at once.
  ASSERT_TRUE(file.Open("/dev/full"));
  TestPipe pipe(1 << 16);
  pipe.Put(block);
  EXPECT_FALSE(file.AppendFromPipe(pipe.read_end(), 1000));
  EXPECT_EQ(file.ErrorCode(), ENOSPC);
  EXPECT_TRUE(file.Close());
}

}  // namespace
}  // namespace korvo
