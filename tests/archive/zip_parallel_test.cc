// ZIPIT compresses on worker threads: the archive's bytes do not depend on
// their number, and large files compressed in chunks, plain or encrypted,
// open in the real tools. Runs the korvo program in a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tests/archive/archive_test_support.h"
#include "tests/support/korvo_process.h"
#include "tests/support/toolkit.h"

namespace korvo::testing {
namespace {

using Contents = std::map<std::string, std::string>;

std::string Text(size_t size, int seed) {
  std::string text;
  for (int64_t i = seed; text.size() < size; ++i)
    text += "line " + std::to_string(i * 7919 % 1000003) + " of the log\n";
  text.resize(size);
  return text;
}

class ZipParallelTest : public ::testing::Test {
 protected:
  // Many small files, one that does not compress, an empty one, an empty
  // folder and a large file of several chunks (odd size, a part that does
  // not compress between compressible parts).
  void SetUp() override {
    for (int i = 0; i < 120; ++i) {
      files_["src/part" + std::to_string(i) + ".txt"] =
          Text(static_cast<size_t>(i * 997 % 40000), i);
    }
    files_["src/noise.bin"] = RandomBytes(300001, 11);
    files_["src/empty.txt"] = "";
    files_["large.log"] =
        Text(5'000'003, 1) + RandomBytes(3'000'001, 5) + Text(2'345'679, 2);
    for (const auto& [path, contents] : files_)
      WriteTree(dir_.Join(path), contents);
    std::filesystem::create_directories(dir_.Join("src/nothing"));
  }

  KorvoRun Korvo(const std::string& command_text, int threads) {
    KorvoOptions options;
    options.working_directory = dir_.path();
    options.env["KORVO_THREADS"] = std::to_string(threads);
    options.timeout = std::chrono::seconds(120);
    return RunKorvo(command_text, options);
  }

  ToolRun Tool(const std::string& command) {
    return RunTool("cd " + ShellQuote(dir_.path()) + " && " + command);
  }

  // What `directory` holds (files only), path to contents.
  Contents Extracted(const std::string& directory) {
    Contents found;
    for (const std::string& path : ListTree(dir_.Join(directory))) {
      std::string full = dir_.Join(directory + "/" + path);
      if (!std::filesystem::is_directory(full)) found[path] = ReadFile(full);
    }
    return found;
  }

  Contents WithFolders(Contents contents) {
    contents["src/"] = contents["src/nothing/"] = "";
    return contents;
  }

  TempDir dir_;
  Contents files_;
};

TEST_F(ZipParallelTest, OneWorkerAndSeveralMakeTheSameBytes) {
  const std::string items = "src;large.log";
  ASSERT_EQ(Korvo("ZIPIT(one.zip, " + items + ", NEW)", 1).exit_code, 0);
  ASSERT_EQ(Korvo("ZIPIT(four.zip, " + items + ", NEW)", 4).exit_code, 0);
  std::string one = ReadFile(dir_.Join("one.zip"));
  EXPECT_FALSE(one.empty());
  EXPECT_TRUE(one == ReadFile(dir_.Join("four.zip")))
      << "the number of workers changed the archive";
  // Adding to an archive, replacing an entry, keeps that so too.
  WriteTree(dir_.Join("src/part7.txt"), Text(77777, 70));
  ASSERT_EQ(Korvo("ZIPIT(one.zip, src/part7.txt;src/noise.bin)", 1).exit_code,
            0);
  ASSERT_EQ(Korvo("ZIPIT(four.zip, src/part7.txt;src/noise.bin)", 3).exit_code,
            0);
  EXPECT_TRUE(ReadFile(dir_.Join("one.zip")) ==
              ReadFile(dir_.Join("four.zip")));
}

TEST_F(ZipParallelTest, AChunkedFileExtractsExactlyWithEveryTool) {
  ASSERT_EQ(Korvo("ZIPIT(out.zip, src;large.log, NEW)", 2).exit_code, 0);
  ToolRun test = Tool("unzip -t out.zip");
  EXPECT_EQ(test.exit_code, 0) << test.output;
  ToolRun piped = Tool("unzip -p out.zip large.log > unzipped.log");
  ASSERT_EQ(piped.exit_code, 0) << piped.output;
  EXPECT_TRUE(ReadFile(dir_.Join("unzipped.log")) == files_["large.log"]);
  ToolRun seven = Tool("7zz x -bso0 -bsp0 -o7zz out.zip");
  ASSERT_EQ(seven.exit_code, 0) << seven.output;
  EXPECT_TRUE(Extracted("7zz") == files_);
  Contents read = ReadWithPython(dir_.Join("out.zip"));
  EXPECT_TRUE(read == WithFolders(files_)) << DescribeEntries(read);
  ToolRun methods =
      Tool(std::string(kPython) +
           " -c 'import zipfile; z = zipfile.ZipFile(\"out.zip\"); "
           "print(z.getinfo(\"src/noise.bin\").compress_type, "
           "z.getinfo(\"large.log\").compress_type)'");
  EXPECT_EQ(methods.output, "0 8\n") << "noise is stored, the log deflated";
}

TEST_F(ZipParallelTest, EncryptedArchivesOfManyEntriesOpenWithThePassword) {
  ASSERT_EQ(Korvo("ZIPIT(secret.zip, src;large.log, NEW, \"pass word\")", 2)
                .exit_code,
            0);
  ToolRun right = Tool("7zz t '-ppass word' secret.zip");
  EXPECT_EQ(right.exit_code, 0) << right.output;
  EXPECT_NE(Tool("7zz t -pwrong secret.zip").exit_code, 0);
  ToolRun listing = Tool(
      "7zz l -slt '-ppass word' secret.zip | grep -c '^Method = AES-256 "
      "Deflate'");
  EXPECT_EQ(listing.output, std::to_string(files_.size()) + "\n")
      << "every file is AES-256 encrypted";
  ToolRun bsdtar = Tool(
      "mkdir bsdtar && cd bsdtar && bsdtar --passphrase 'pass word' -xf "
      "../secret.zip");
  ASSERT_EQ(bsdtar.exit_code, 0) << bsdtar.output;
  EXPECT_TRUE(Extracted("bsdtar") == files_);
  KorvoRun unzip =
      Korvo("UNZIP(secret.zip, korvo, \"pass word\", , SUBFOLDERS)", 2);
  EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
  EXPECT_TRUE(Extracted("korvo") == files_);
  std::string archive = ReadFile(dir_.Join("secret.zip"));
  EXPECT_EQ(archive.find("line 7919 of the log"), std::string::npos);
}

// Each chunk refers back into the end of the one before it, which it reads
// itself: a file rewritten in place while ZIPIT reads it must still give an
// entry that inflates to the bytes its CRC was taken of, whichever version
// each chunk saw.
TEST_F(ZipParallelTest, AFileRewrittenWhileItIsReadStillChecks) {
  const std::string versions[] = {Text(20'000'001, 3), Text(20'000'001, 4)};
  const std::string path = dir_.Join("moving.log");
  WriteTree(path, versions[0]);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    for (int turn = 1; fd >= 0 && !done; ++turn) {
      const std::string& text = versions[turn % 2];
      if (pwrite(fd, text.data(), text.size(), 0) < 0) break;
    }
    if (fd >= 0) close(fd);
  });
  KorvoRun zip = Korvo("ZIPIT(moving.zip, moving.log, NEW)", 2);
  done = true;
  writer.join();
  ASSERT_EQ(zip.exit_code, 0) << zip.output;
  ToolRun test = Tool("unzip -tq moving.zip");
  EXPECT_EQ(test.exit_code, 0) << test.output;
}

}  // namespace
}  // namespace korvo::testing
