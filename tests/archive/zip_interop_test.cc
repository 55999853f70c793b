// Archives made by ZIPIT open in the real tools, and archives made by the
// real tools extract with UNZIP. Runs the korvo program in a fresh
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/archive/archive_test_support.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

using Contents = std::map<std::string, std::string>;

class ZipInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string binary;
    for (int i = 0; i < 70000; ++i)
      binary += static_cast<char>((i * 131 + i / 7) % 256);
    files_ = {{"My Files/report one.txt", "first report\n"},
              {"My Files/README", "no dot in this name\n"},
              {"My Files/deep/er/data.bin", binary},
              {"notes.txt", std::string(100000, 'n')}};
    for (const auto& [path, contents] : files_)
      WriteTree(dir_.Join(path), contents);
    chmod(dir_.Join("My Files/README").c_str(), 0750);
  }

  KorvoRun Korvo(const std::string& command_text) {
    KorvoOptions options;
    options.working_directory = dir_.path();
    return RunKorvo(command_text, options);
  }

  ToolRun Tool(const std::string& command) {
    return RunTool("cd " + ShellQuote(dir_.path()) + " && " + command);
  }

  // What UNZIP wrote below `directory` (files only), path to contents.
  Contents Extracted(const std::string& directory) {
    Contents found;
    for (const std::string& path : ListTree(dir_.Join(directory))) {
      std::string full = dir_.Join(directory + "/" + path);
      if (!std::filesystem::is_directory(full)) found[path] = ReadFile(full);
    }
    return found;
  }

  TempDir dir_;
  Contents files_;
};

TEST_F(ZipInteropTest, ZipitArchivesPassUnzipAndPython) {
  KorvoRun run = Korvo("ZIPIT(out.zip, My Files;notes.txt, NEW)");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ToolRun test = Tool("unzip -t out.zip");
  EXPECT_EQ(test.exit_code, 0) << test.output;
  Contents expected = files_;
  expected["My Files/"] = expected["My Files/deep/"] =
      expected["My Files/deep/er/"] = "";
  Contents read = ReadWithPython(dir_.Join("out.zip"));
  EXPECT_TRUE(read == expected) << DescribeEntries(read);
}

TEST_F(ZipInteropTest, UnzipRestoresTimesAndModesOfZipitArchives) {
  struct stat before;
  ASSERT_EQ(stat(dir_.Join("My Files/README").c_str(), &before), 0);
  ASSERT_EQ(Korvo("ZIPIT(out.zip, My Files/*.*)").exit_code, 0);
  ASSERT_EQ(Tool("mkdir x && cd x && unzip -q ../out.zip").exit_code, 0);
  struct stat after;
  ASSERT_EQ(stat(dir_.Join("x/My Files/README").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_LE(std::abs(after.st_mtime - before.st_mtime), 2)
      << "zip times have 2 s steps";
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("x/My Files/deep")))
      << "*.* takes no subfolders";
}

TEST_F(ZipInteropTest, PasswordArchivesAreAes256AndOpenWithTheirPasswordOnly) {
  ASSERT_EQ(Korvo("ZIPIT(secret.zip, My Files, NEW, \"pass word\")").exit_code,
            0);
  ToolRun right = Tool("7zz t '-ppass word' secret.zip");
  EXPECT_EQ(right.exit_code, 0) << right.output;
  EXPECT_NE(Tool("7zz t -pwrong secret.zip").exit_code, 0);
  ToolRun listing = Tool("7zz l -slt '-ppass word' secret.zip");
  EXPECT_NE(listing.output.find("Method = AES-256 Deflate"), std::string::npos)
      << listing.output;
  EXPECT_EQ(ReadFile(dir_.Join("secret.zip")).find("pass word"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dir_.Join("secret.zip")).find("first report"),
            std::string::npos);
}

TEST_F(ZipInteropTest, AddsToAnArchiveAndReplacesEntriesOfTheSameName) {
  ASSERT_EQ(
      Korvo("ZIPIT(out.zip, notes.txt, NEW) ZIPIT(out.zip, My Files/README)")
          .exit_code,
      0);
  WriteTree(dir_.Join("notes.txt"), "changed");
  ASSERT_EQ(Korvo("ZIPIT(out.zip, notes.txt)").exit_code, 0);
  EXPECT_EQ(ReadWithPython(dir_.Join("out.zip")),
            (Contents{{"My Files/README", files_["My Files/README"]},
                      {"notes.txt", "changed"}}));
}

TEST_F(ZipInteropTest, AFailedZipitLeavesTheArchiveAsItWas) {
  ASSERT_EQ(Korvo("ZIPIT(out.zip, notes.txt, NEW)").exit_code, 0);
  std::string before = ReadFile(dir_.Join("out.zip"));
  std::vector<std::string> paths = ListTree(dir_.path());
  // A missing file is found before writing; /proc/self/mem fails while the
  // archive is written.
  EXPECT_EQ(Korvo("ZIPIT(out.zip, My Files;missing.txt)").exit_code, 1);
  EXPECT_EQ(Korvo("ZIPIT(out.zip, My Files;/proc/self/mem)").exit_code, 1);
  EXPECT_EQ(ReadFile(dir_.Join("out.zip")), before);
  EXPECT_EQ(ListTree(dir_.path()), paths) << "no temporary file is left";
}

struct ToolArchiveCase {
  const char* name;
  const char* command;  // makes in.zip from "My Files" and notes.txt
  const char* password;
};

class ToolArchiveTest : public ZipInteropTest,
                        public ::testing::WithParamInterface<ToolArchiveCase> {
};

TEST_P(ToolArchiveTest, UnzipExtractsTheToolsArchives) {
  ToolRun made = Tool(GetParam().command);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  std::string password = GetParam().password;
  KorvoRun run =
      Korvo("UNZIP(in.zip, out, \"" + password + "\", , SUBFOLDERS)");
  EXPECT_EQ(run.exit_code, 0) << GetParam().name;
  Contents extracted = Extracted("out");
  EXPECT_TRUE(extracted == files_) << GetParam().name << "\n"
                                   << DescribeEntries(extracted);
  if (!password.empty()) {
    EXPECT_EQ(Korvo("UNZIP(in.zip, wrong, nope, , SUBFOLDERS)").exit_code, 1);
    EXPECT_EQ(Extracted("wrong"), Contents{}) << GetParam().name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolArchiveTest,
    ::testing::Values(
        ToolArchiveCase{"zip", "zip -q -r -9 in.zip 'My Files' notes.txt", ""},
        ToolArchiveCase{"zip -P",
                        "zip -q -r -P 'se cret' in.zip 'My Files' notes.txt",
                        "se cret"},
        ToolArchiveCase{"7zz AES-256",
                        "7zz a -bso0 -tzip -mem=AES256 -pS3cr3t in.zip 'My "
                        "Files' notes.txt",
                        "S3cr3t"},
        ToolArchiveCase{"7zz AES-256 stored",
                        "7zz a -bso0 -tzip -mx=0 -mem=AES256 -pS3cr3t in.zip "
                        "'My Files' notes.txt",
                        "S3cr3t"},
        ToolArchiveCase{"7zz stored",
                        "7zz a -bso0 -tzip -mx=0 in.zip 'My Files' notes.txt",
                        ""}),
    NameBy(&ToolArchiveCase::name));

TEST_F(ZipInteropTest, AFileListPicksEntriesAndTheDefaultTakesAll) {
  ASSERT_EQ(Tool("zip -q -r in.zip 'My Files' notes.txt").exit_code, 0);
  ASSERT_EQ(
      Korvo("UNZIP(in.zip, some, , *.txt;My Files/deep, SUBFOLD)").exit_code,
      0);
  Contents some = Extracted("some");
  EXPECT_TRUE(some == (Contents{{"My Files/report one.txt",
                                 files_["My Files/report one.txt"]},
                                {"My Files/deep/er/data.bin",
                                 files_["My Files/deep/er/data.bin"]},
                                {"notes.txt", files_["notes.txt"]}}))
      << DescribeEntries(some);
  ASSERT_EQ(Korvo("UNZIP(in.zip, all)").exit_code, 0);
  Contents all = Extracted("all");
  EXPECT_EQ(all.size(), 4u) << DescribeEntries(all);
  EXPECT_TRUE(all["data.bin"] == files_["My Files/deep/er/data.bin"]);
}

}  // namespace
}  // namespace korvo::testing
