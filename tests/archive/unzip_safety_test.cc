// Extraction never writes outside its destination and never leaves a
// half-written file; damaged archives and wrong passwords give their result
// codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/archive/archive_test_support.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

using Paths = std::vector<std::string>;

class UnzipSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_directory_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_directory_); }

  void MakeUnsafe(const std::string& archive, const std::string& entries) {
    ToolRun made =
        RunFixture("make_unsafe_zip.py", ShellQuote(archive) + " " + entries);
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  TempDir dir_;
  std::filesystem::path old_directory_;
};

TEST_F(UnzipSafetyTest, ClimbingAbsoluteAndLinkEntriesAreRefused) {
  std::string absolute = dir_.Join("abs.txt");
  MakeUnsafe("in.zip", "../up.txt=x " + ShellQuote(absolute + "=x") +
                           " a/../../up2.txt=x '..\\up3.txt=x' C:/drive.txt=x"
                           " link:dest-link=.. ok/good.txt=good");
  for (const char* options : {"SUBFOLD", "", "OVER SUBFOLD"}) {
    ArchiveRun korvo;
    EXPECT_EQ(
        korvo.Run(std::string("UNZIP(in.zip, out/dest, , , ") + options + ")"),
        "ERROR(UnZip: Could not execute extraction (4)!) ")
        << options;
  }
  EXPECT_EQ(ListTree("."),
            (Paths{"in.zip", "out", "out/dest", "out/dest/good.txt",
                   "out/dest/ok", "out/dest/ok/good.txt"}));
}

TEST_F(UnzipSafetyTest, LinksInTheDestinationAreNotFollowed) {
  std::filesystem::create_directories("outside");
  std::filesystem::create_directories("dest");
  std::filesystem::create_directory_symlink("../outside", "dest/sub");
  WriteTree("outside/victim.txt", "keep me");
  std::filesystem::create_symlink("../outside/victim.txt", "dest/victim.txt");
  MakeUnsafe("in.zip", "sub/x.txt=x victim.txt=replaced");
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run("UNZIP(in.zip, dest, , , OVER SUBFOLD)"),
            "ERROR(UnZip: Could not execute extraction (4)!) ");
  EXPECT_EQ(ListTree("outside"), Paths{"victim.txt"});
  EXPECT_EQ(ReadFile("outside/victim.txt"), "keep me");
  EXPECT_EQ(ReadFile("dest/victim.txt"), "replaced")
      << "the link itself is replaced";
  EXPECT_FALSE(std::filesystem::is_symlink("dest/victim.txt"));
}

TEST_F(UnzipSafetyTest, ModesNeverKeepSetIdBits) {
  WriteTree("src/tool", "#!/bin/sh\n");
  chmod("src/tool", 06755);
  ASSERT_EQ(RunTool("cd src && zip -q ../in.zip tool").exit_code, 0);
  ArchiveRun korvo;
  ASSERT_EQ(korvo.Run("UNZIP(in.zip, out)"), "");
  struct stat st;
  ASSERT_EQ(stat("out/tool", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A file entry whose path an earlier folder entry of the archive made is
// kept away like any existing file, in a folder this run made too.
TEST_F(UnzipSafetyTest, AFileWhereTheArchiveMadeAFolderIsKept) {
  ASSERT_EQ(RunTool("/usr/bin/python3 -c 'import zipfile\n"
                    "with zipfile.ZipFile(\"in.zip\", \"w\") as z:\n"
                    " z.writestr(\"d/x/\", \"\")\n"
                    " z.writestr(\"d/x\", \"file\")\n"
                    " z.writestr(\"d/y\", \"y\")'")
                .exit_code,
            0);
  ArchiveRun korvo;
  ASSERT_EQ(korvo.Run("UNZIP(in.zip, out, , , SUBFOLDERS)"), "");
  EXPECT_TRUE(std::filesystem::is_directory("out/d/x"));
  EXPECT_EQ(ReadFile("out/d/y"), "y");
  auto log = korvo.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Kept existing file d/x"),
            log.end());
}

// Modes the umask would trim come out whole too; a read-only file is
// still written.
TEST_F(UnzipSafetyTest, FilesGetExactlyTheirModes) {
  const std::vector<mode_t> modes = {0755, 0666, 0640, 0444, 0777, 0600};
  std::string names;
  for (mode_t mode : modes) {
    std::string name = std::string("m").append(std::to_string(mode));
    WriteTree(std::string("src/").append(name), name);
    chmod(std::string("src/").append(name).c_str(), mode);
    names.append(" ").append(name);
  }
  ASSERT_EQ(RunTool(std::string("cd src && zip -q ../in.zip").append(names))
                .exit_code,
            0);
  mode_t old_mask = umask(022);
  ArchiveRun korvo;
  std::string error = korvo.Run("UNZIP(in.zip, out)");
  umask(old_mask);
  ASSERT_EQ(error, "");
  for (mode_t mode : modes) {
    std::string name = std::string("m").append(std::to_string(mode));
    std::string path = std::string("out/").append(name);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(ReadFile(path), name);
  }
}

struct FailureCase {
  const char* name;
  const char* make;  // makes in.zip in the current directory
  const char* password;
  int result;
};

class UnzipFailureTest : public UnzipSafetyTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UnzipFailureTest, FailsWithItsCodeAndLeavesNoPartialFile) {
  WriteTree("big.txt", std::string(300000, 'b') + std::string(300000, 'c'));
  WriteTree("small.txt", "small");
  ToolRun made = RunTool(GetParam().make);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ArchiveRun korvo;
  std::string command =
      std::string("UNZIP(in.zip, out, ") + GetParam().password + ", big.txt)";
  EXPECT_EQ(korvo.Run(command), "ERROR(UnZip: Could not execute extraction (" +
                                    std::to_string(GetParam().result) + ")!) ")
      << GetParam().name;
  EXPECT_EQ(ListTree("out"), Paths{}) << GetParam().name;
}

// The deflated data of big.txt starts after its local header, name and
// extra fields (under 100 bytes) and runs for about 1 KB: byte 200 lies
// inside it.
INSTANTIATE_TEST_SUITE_P(
    Archives, UnzipFailureTest,
    ::testing::Values(
        FailureCase{"missing", "true", "", 1},
        FailureCase{"not a zip", "head -c 5000 /dev/urandom > in.zip", "", 2},
        FailureCase{"truncated",
                    "zip -q in.zip big.txt small.txt && truncate -s 300 in.zip",
                    "", 2},
        FailureCase{"damaged data",
                    "zip -q -1 in.zip big.txt && printf 'XXXXXXXXXX' | "
                    "dd of=in.zip bs=1 seek=200 conv=notrunc status=none",
                    "", 7},
        FailureCase{"wrong password", "zip -q -P right in.zip big.txt", "wrong",
                    3},
        FailureCase{"no password", "zip -q -P right in.zip big.txt", "", 3},
        FailureCase{"wrong AES password",
                    "7zz a -bso0 -tzip -mem=AES256 -pright in.zip big.txt",
                    "wrong", 3},
        FailureCase{"damaged deflated AES data",
                    "7zz a -bso0 -tzip -mem=AES256 -pright in.zip big.txt && "
                    "printf 'XXXXXXXXXX' | "
                    "dd of=in.zip bs=1 seek=200 conv=notrunc status=none",
                    "right", 7},
        // Stored AES data carries no checksum; only its authentication code
        // tells the damage.
        FailureCase{
            "damaged stored AES data",
            "7zz a -bso0 -tzip -mx=0 -mem=AES256 -pright in.zip big.txt && "
            "printf 'XXXXXXXXXX' | "
            "dd of=in.zip bs=1 seek=200 conv=notrunc status=none",
            "right", 7},
        FailureCase{"nothing matched", "zip -q in.zip small.txt", "", 6}),
    NameBy(&FailureCase::name));

}  // namespace
}  // namespace korvo::testing
