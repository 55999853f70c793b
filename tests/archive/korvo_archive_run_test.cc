// Archive commands in whole runs of the korvo program: exit codes, the
// current directory as the default destination.
#include <gtest/gtest.h>

#include "tests/archive/archive_test_support.h"
#include "tests/support/korvo_process.h"

namespace korvo::testing {
namespace {

TEST(KorvoArchiveRunTest, WithoutDestinationFilesLandInTheCurrentDirectory) {
  TempDir dir;
  WriteTree(dir.Join("src/a.txt"), "a");
  ASSERT_EQ(
      RunTool("cd " + ShellQuote(dir.path()) + "/src && zip -q ../in.zip a.txt")
          .exit_code,
      0);
  KorvoOptions options;
  options.working_directory = dir.path();
  // The first UNZIP's destination must not carry over to the second.
  KorvoRun run = RunKorvo("UNZIP(in.zip, first) UNZIP(in.zip)", options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadFile(dir.Join("first/a.txt")), "a");
  EXPECT_EQ(ReadFile(dir.Join("a.txt")), "a");
  EXPECT_EQ(run.output, "");
}

TEST(KorvoArchiveRunTest, AFailedExtractionEndsTheRunUnlessIgnored) {
  TempDir dir;
  KorvoOptions options;
  options.working_directory = dir.path();
  WriteTree(dir.Join("a.txt"), "a");
  EXPECT_EQ(
      RunKorvo("UNZIP(none.zip) ZIPIT(out.zip, a.txt)", options).exit_code, 1);
  EXPECT_EQ(ReadFile(dir.Join("out.zip")), "")
      << "the run ended at the failed UNZIP";
  EXPECT_EQ(
      RunKorvo("IGNOREIFERROR UNZIP(none.zip) ZIPIT(out.zip, a.txt)", options)
          .exit_code,
      0);
  EXPECT_NE(ReadFile(dir.Join("out.zip")), "");
}

}  // namespace
}  // namespace korvo::testing
