// A file over 2 GiB goes up with PUTFILE and comes back with GETFILE byte
// for byte: sizes and positions past 31 bits must not wrap. The source is a
// sparse file with marked bytes on both sides of 2 GiB, so it costs no disk
// space of its own; the two copies are real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/ftp_server.h"
#include "tests/support/korvo_process.h"

namespace korvo::testing {
namespace {

constexpr int64_t kSize = (int64_t{21} << 30) / 10;  // 2.1 GiB

// Writes `text` at byte offset `offset` of the file open as `fd`.
void Mark(int fd, int64_t offset, const std::string& text) {
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), offset),
            static_cast<ssize_t>(text.size()));
}

bool SameBytes(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

TEST(LargeTransferTest, AFileOverTwoGibibytesRoundTripsByteForByte) {
  TestFtpServer server;
  TempDir local;
  const std::string source = local.Join("big.bin");
  int fd = open(source.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  Mark(fd, 0, "start");
  Mark(fd, (int64_t{1} << 31) - 3, "across 2 GiB");
  Mark(fd, (int64_t{1} << 31) + 4096, "past 2 GiB");
  Mark(fd, kSize - 4, "end!");
  close(fd);

  KorvoOptions options;
  options.timeout = std::chrono::minutes(5);
  std::string text = "SET(127.0.0.1," + std::to_string(server.port()) + "," +
                     kFtpUser + "," + kFtpPassword +
                     ",,1) LOGON PUTFILE(big.bin, " + source +
                     ") GETFILE(big.bin, " + local.Join("copy.bin") + ")";
  KorvoRun run = RunKorvo(text, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(SameBytes(source, server.Path("big.bin")));
  EXPECT_TRUE(SameBytes(source, local.Join("copy.bin")));
}

}  // namespace
}  // namespace korvo::testing
