// ZIPIT and UNZIP run in this process through the dispatcher, the real zip
// layer and the status window logic: arguments, log lines, messages, the
// calls made, the option flags and the messages that reach the window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "app/run_loop.h"
#include "archive/init_archive_libraries.h"
#include "archive/un_zip.h"
#include "core/text.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs each test inside a fresh directory, so names stay relative.
class InDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_directory_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_directory_); }

  std::vector<std::string> Entries(const std::string& archive) {
    std::vector<std::string> names;
    for (const auto& [name, contents] : ReadWithPython(archive))
      names.push_back(name);
    return names;
  }

  TempDir dir_;
  std::filesystem::path old_directory_;
};

using ArchiveStartTest = InDirectoryTest;

TEST_F(ArchiveStartTest, RegistersBothMessagesAndInitialisesTwice) {
  ArchiveRun korvo(false);
  InitArchiveLibraries(korvo.run);
  EXPECT_EQ(korvo.run.ArchiveReady, 1);
  EXPECT_EQ(korvo.run.ErrorText, "");
  EXPECT_EQ(korvo.window.ArchiveInfoMessage,
            korvo.window.RegisterWindowMessage("LSZI"));
  EXPECT_EQ(korvo.window.ArchiveProgressMessage,
            korvo.window.RegisterWindowMessage("LSZP"));
  EXPECT_NE(korvo.window.ArchiveInfoMessage,
            korvo.window.ArchiveProgressMessage);
  EXPECT_EQ(korvo.zip.calls, (Lines{"LSZIP_INIT(1)", "LSUZ_INIT(1)",
                                    "LSZIP_INIT(1)", "LSUZ_INIT(1)"}));
  InitArchiveLibraries(korvo.run);  // ready: nothing more
  EXPECT_EQ(korvo.zip.calls.size(), 4u);
}

struct InitFailureCase {
  const char* call;
  int occurrence;
  const char* message;
  size_t calls_made;
};

std::string InitFailureName(
    const ::testing::TestParamInfo<InitFailureCase>& c) {
  return TestName(c.param.call) + "_call_" + std::to_string(c.param.occurrence);
}

class InitFailureTest : public ::testing::TestWithParam<InitFailureCase> {};

TEST_P(InitFailureTest, FirstFailureIsReportedAndEndsTheRunBeforeAnyCommand) {
  const InitFailureCase& c = GetParam();
  ArchiveRun korvo(false);
  korvo.zip.Refuse(c.call, 0, c.occurrence);
  korvo.run.CommandLine = "HIDESTATUS";
  RunLoop handler(korvo.run);
  handler.OnOpen();
  EXPECT_EQ(korvo.run.ErrorText, std::string(c.message) + " ");
  EXPECT_EQ(korvo.run.ArchiveReady, 0);
  EXPECT_EQ(korvo.zip.calls.size(), c.calls_made);
  EXPECT_EQ(korvo.loop.close_requests, 1);
  EXPECT_EQ(korvo.loop.timer, 0) << "no command may start";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InitFailureTest,
    ::testing::Values(
        InitFailureCase{
            "LSZIP_INIT", 1,
            "ERROR(Could not initialize the LSZIP informaion event!)", 1},
        InitFailureCase{
            "LSUZ_INIT", 1,
            "ERROR(Could not initialize the LSUZ information event!)", 2},
        InitFailureCase{"LSZIP_INIT", 2,
                        "ERROR(Could not initialize the LSZIP progress event!)",
                        3},
        InitFailureCase{"LSUZ_INIT", 2,
                        "ERROR(Could not initialize the LSUZ progress event!)",
                        4}),
    InitFailureName);

using ZipItTest = InDirectoryTest;

TEST_F(ZipItTest, LogsAndCallsTheLayerInOrder) {
  WriteTree("a.txt", "a");
  ArchiveRun korvo;
  korvo.zip.calls.clear();
  EXPECT_EQ(korvo.Run("ZIPIT(out.zip, a.txt, NEW)"), "");
  EXPECT_EQ(korvo.Log(), (Lines{"Adding \"a.txt\" to the \"out.zip\" archive.",
                                "A new archive \"out.zip\" will be created."}));
  EXPECT_EQ(korvo.zip.calls, (Lines{"LSZIP_INCLUDE(a.txt)", "LSZIP_PASSWORD(0)",
                                    "LSZIP_EXECUTE(out.zip,2,9,0)"}));
  EXPECT_EQ(Entries("out.zip"), Lines{"a.txt"});
}

struct ModeCase {
  const char* mode;
  bool is_new;
};

class ZipModeTest : public InDirectoryTest,
                    public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ZipModeTest, OnlyNewInCapitalsReplacesTheArchive) {
  WriteTree("old.txt", "old");
  WriteTree("new.txt", "new");
  ArchiveRun korvo;
  ASSERT_EQ(korvo.Run("ZIPIT(out.zip, old.txt)"), "");
  korvo.run.StatusLog.clear();
  std::string mode = GetParam().mode;
  EXPECT_EQ(korvo.Run("ZIPIT(out.zip, new.txt, " + mode + ")"), "") << mode;
  Lines log = {"Adding \"new.txt\" to the \"out.zip\" archive."};
  if (GetParam().is_new)
    log.push_back("A new archive \"out.zip\" will be created.");
  EXPECT_EQ(korvo.Log(), log) << mode;
  EXPECT_EQ(Entries("out.zip"), GetParam().is_new
                                    ? Lines{"new.txt"}
                                    : (Lines{"new.txt", "old.txt"}))
      << mode;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ZipModeTest,
    ::testing::Values(ModeCase{"NEW", true}, ModeCase{"NEWER", true},
                      ModeCase{"new", false}, ModeCase{"New", false},
                      ModeCase{"NE", false}, ModeCase{"", false},
                      ModeCase{" NEW", true}),
    NameBy(&ModeCase::mode));

TEST_F(ZipItTest, NewWithoutAnArchiveLogsBothLines) {
  WriteTree("a.txt", "a");
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run("ZIPIT(fresh.zip, a.txt, NEW)"), "");
  EXPECT_EQ(korvo.Log().size(), 2u);
  EXPECT_EQ(Entries("fresh.zip"), Lines{"a.txt"});
}

TEST_F(ZipItTest, AnArchiveThatCannotBeRemovedEndsTheCommand) {
  WriteTree("box.zip/inside", "x");  // a directory cannot be removed as a file
  ArchiveRun korvo;
  korvo.zip.calls.clear();
  EXPECT_EQ(korvo.Run("ZIPIT(box.zip, a.txt, NEW) HIDESTATUS"),
            "ERROR(ZipIt: Could not remove the \"box.zip\" archive!) ");
  EXPECT_EQ(korvo.zip.calls, Lines{});
  EXPECT_EQ(korvo.Log(),
            (Lines{"Adding \"a.txt\" to the \"box.zip\" archive.",
                   "ERROR(ZipIt: Could not remove the \"box.zip\" archive!)"}));
}

TEST_F(ZipItTest, ABlankPasswordIsNoPassword) {
  WriteTree("a.txt", "a");
  ArchiveRun korvo;
  korvo.zip.calls.clear();
  EXPECT_EQ(korvo.Run("ZIPIT(out.zip, a.txt, , \"   \")"), "");
  EXPECT_EQ(korvo.zip.calls, (Lines{"LSZIP_INCLUDE(a.txt)", "LSZIP_PASSWORD(0)",
                                    "LSZIP_EXECUTE(out.zip,2,9,0)"}));
  EXPECT_EQ(korvo.run.ZipFlags, 0);
  EXPECT_EQ(ReadWithPython("out.zip").at("a.txt"), "a") << "stored unencrypted";
}

TEST_F(ZipItTest, PasswordsReachNeitherLogNorErrorText) {
  WriteTree("a.txt", "a");
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run("SHOWSTATUS ZIPIT(s.zip, a.txt, NEW, Sesame42) "
                      "UNZIP(s.zip, out, Wrong77)"),
            "ERROR(UnZip: Could not execute extraction (3)!) ");
  for (const std::string& line : korvo.Log()) {
    EXPECT_EQ(line.find("Sesame42"), std::string::npos) << line;
    EXPECT_EQ(line.find("Wrong77"), std::string::npos) << line;
  }
  for (const StatusFigures& figures : korvo.view.redraws) {
    EXPECT_EQ(ToUpper(figures.action).find("SESAME42"), std::string::npos)
        << figures.action;
  }
  EXPECT_EQ(ReadFile("s.zip").find("Sesame42"), std::string::npos);
}

struct RefusalCase {
  const char* command;
  const char* refused_call;
  int32_t refusal;
  const char* message;
};

std::string RefusalName(const ::testing::TestParamInfo<RefusalCase>& c) {
  return TestName(c.param.refused_call) + "_refused_in_" +
         TestName(c.param.command);
}

class RefusalTest : public InDirectoryTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, EachRefusalHasItsMessage) {
  WriteTree("a.txt", "a");
  ArchiveRun korvo;
  korvo.zip.Refuse(GetParam().refused_call, GetParam().refusal);
  EXPECT_EQ(korvo.Run(GetParam().command),
            std::string(GetParam().message) + " ");
  EXPECT_EQ(korvo.Log().back(), GetParam().message);
  EXPECT_EQ(korvo.zip.calls.back().rfind(GetParam().refused_call, 0), 0u)
      << "no call after the refused one";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RefusalTest,
    ::testing::Values(
        RefusalCase{"ZIPIT(o.zip,a.txt)", "LSZIP_INCLUDE", 0,
                    "ERROR(ZipIt: Could not specify files to include!)"},
        RefusalCase{"ZIPIT(o.zip,a.txt,,\" \")", "LSZIP_PASSWORD", 0,
                    "ERROR(ZipIt: Could not clear password!)"},
        RefusalCase{"ZIPIT(o.zip,a.txt,,pw)", "LSZIP_PASSWORD", 0,
                    "ERROR(ZipIt: Could not specify password!)"},
        RefusalCase{"ZIPIT(o.zip,a.txt)", "LSZIP_EXECUTE", 1,
                    "ERROR(ZipIt: Could not execute compression!)"},
        RefusalCase{"UNZIP(o.zip)", "LSUZ_ZIPNAME", 0,
                    "ERROR(UnZip: Could not specify archive!)"},
        RefusalCase{"UNZIP(o.zip,d)", "LSUZ_EXTRACTTO", 0,
                    "ERROR(UnZip: Could not specify destination directory!)"},
        RefusalCase{"UNZIP(o.zip,d)", "LSUZ_INCLUDE", 0,
                    "ERROR(UnZip: Could not specify files to be extracted!)"},
        RefusalCase{"UNZIP(o.zip,d, \"  \")", "LSUZ_PASSWORD", 0,
                    "ERROR(UnZip: Could not clear password!)"},
        RefusalCase{"UNZIP(o.zip,d,pw)", "LSUZ_PASSWORD", 0,
                    "ERROR(UnZip: Could not specify password!)"},
        RefusalCase{"UNZIP(o.zip,d)", "LSUZ_EXECUTE", -7,
                    "ERROR(UnZip: Could not execute extraction (-7)!)"}),
    RefusalName);

TEST_F(ZipItTest, TheFirstLogLineComesAlsoWhenTheLayerRefuses) {
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run("ZIPIT(out.zip)"),
            "ERROR(ZipIt: Could not specify files to include!) ");
  EXPECT_EQ(korvo.Log(),
            (Lines{"Adding \"\" to the \"out.zip\" archive.",
                   "ERROR(ZipIt: Could not specify files to include!)"}));
}

TEST_F(ZipItTest, ProgressAndFileNameReachTheWindowWhileCompressing) {
  std::string big;
  for (int i = 0; big.size() < 6'000'000; ++i)
    big += "line " + std::to_string(int64_t{i} * 7919) + "\n";
  WriteTree("big.txt", big);
  ArchiveRun korvo;
  ASSERT_EQ(korvo.Run("SHOWSTATUS ZIPIT(out.zip, big.txt, NEW)"), "");
  std::vector<int> progress;
  bool named = false;
  for (const StatusFigures& figures : korvo.view.redraws) {
    if (progress.empty() || figures.progress != progress.back())
      progress.push_back(figures.progress);
    named = named || figures.action.starts_with("ZIPIT ADDING BIG.TXT ");
  }
  EXPECT_TRUE(named);
  EXPECT_GE(progress.size(), 20u) << "the bar moves with the bytes";
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(korvo.window.PercentTransferred, 100);
  EXPECT_TRUE(korvo.view.ever_shown.contains(StatusControl::kProgress));
  EXPECT_TRUE(korvo.view.ever_shown.contains(StatusControl::kPercentLabel));
  EXPECT_TRUE(korvo.view.ever_shown.contains(StatusControl::kPercent));
  EXPECT_FALSE(korvo.view.ever_shown.contains(StatusControl::kTotal));
}

using UnZipTest = InDirectoryTest;

TEST_F(UnZipTest, LogsTheDestinationAndCallsTheLayer) {
  WriteTree("a.txt", "a");
  ASSERT_EQ(RunTool("zip -q in.zip a.txt").exit_code, 0);
  ArchiveRun korvo;
  korvo.zip.calls.clear();
  EXPECT_EQ(korvo.Run("UNZIP(in.zip, out) UNZIP(in.zip, \"  \", , , over)"),
            "");
  EXPECT_EQ(korvo.Log(),
            (Lines{"\"in.zip\" will be un-zipped in \"out\"",
                   "\"in.zip\" will be un-zipped in the current directory."}));
  EXPECT_EQ(
      korvo.zip.calls,
      (Lines{"LSUZ_ZIPNAME(in.zip)", "LSUZ_EXTRACTTO(out)", "LSUZ_INCLUDE(*.*)",
             "LSUZ_PASSWORD(0)", "LSUZ_EXECUTE(3,16)", "LSUZ_ZIPNAME(in.zip)",
             "LSUZ_INCLUDE(*.*)", "LSUZ_PASSWORD(0)", "LSUZ_EXECUTE(3,18)"}));
  EXPECT_EQ(ReadFile("out/a.txt"), "a");
}

struct FlagCase {
  const char* options;
  int32_t flags;
};

class UnzipFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(UnzipFlagsTest, KeywordsAreFoundAnywhereInAnyCase) {
  EXPECT_EQ(UnzipFlagsFor(GetParam().options), GetParam().flags)
      << GetParam().options;
}

INSTANTIATE_TEST_SUITE_P(
    Options, UnzipFlagsTest,
    ::testing::Values(FlagCase{"", 16}, FlagCase{"OVER", 18},
                      FlagCase{"over", 18}, FlagCase{"NOOVERWRITE", 18},
                      FlagCase{"SUBFOLD", 0}, FlagCase{"subfolders", 0},
                      FlagCase{"Overwrite SubFolders", 2},
                      FlagCase{"SUB FOLD OVE R", 16}),
    NameBy(&FlagCase::options));

// The four combinations of the two options, on a destination that holds
// f.txt and d/f.txt already.
struct OptionCase {
  const char* options;
  std::map<std::string, std::string> files;  // the destination afterwards
};

class UnzipOptionsTest : public InDirectoryTest,
                         public ::testing::WithParamInterface<OptionCase> {};

TEST_P(UnzipOptionsTest, OverwriteAndSubfoldersSteerTheExtraction) {
  WriteTree("src/d/f.txt", "new");
  WriteTree("src/d/h.txt", "h");
  WriteTree("src/g.txt", "g");
  ASSERT_EQ(RunTool("cd src && zip -q -r ../in.zip d g.txt").exit_code, 0);
  WriteTree("out/f.txt", "old");
  WriteTree("out/d/f.txt", "old");
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run(std::string("SHOWSTATUS UNZIP(in.zip, out, , , ") +
                      GetParam().options + ")"),
            "");
  std::map<std::string, std::string> files;
  for (const std::string& path : ListTree("out")) {
    if (!std::filesystem::is_directory("out/" + path))
      files[path] = ReadFile("out/" + path);
  }
  EXPECT_EQ(files, GetParam().files) << GetParam().options;
  bool overwrite =
      std::string(GetParam().options).find("ver") != std::string::npos;
  bool told_kept = false;
  for (const StatusFigures& figures : korvo.view.redraws) {
    told_kept = told_kept ||
                figures.action.starts_with("UNZIP KEPT EXISTING FILE D/F.TXT");
  }
  EXPECT_EQ(told_kept, !overwrite);
}

INSTANTIATE_TEST_SUITE_P(Combinations, UnzipOptionsTest,
                         ::testing::Values(OptionCase{"",
                                                      {{"f.txt", "old"},
                                                       {"d/f.txt", "old"},
                                                       {"h.txt", "h"},
                                                       {"g.txt", "g"}}},
                                           OptionCase{"overwrite",
                                                      {{"f.txt", "new"},
                                                       {"d/f.txt", "old"},
                                                       {"h.txt", "h"},
                                                       {"g.txt", "g"}}},
                                           OptionCase{"subfolders",
                                                      {{"f.txt", "old"},
                                                       {"d/f.txt", "old"},
                                                       {"d/h.txt", "h"},
                                                       {"g.txt", "g"}}},
                                           OptionCase{"overwrite subfolders",
                                                      {{"f.txt", "old"},
                                                       {"d/f.txt", "new"},
                                                       {"d/h.txt", "h"},
                                                       {"g.txt", "g"}}}),
                         NameBy(&OptionCase::options));

TEST_F(UnZipTest, ProgressReachesTheWindowWhileExtracting) {
  std::string big;
  for (int i = 0; big.size() < 12'000'000; ++i)
    big += "row " + std::to_string(int64_t{i} * 104729) + "\n";
  WriteTree("big.txt", big);
  ASSERT_EQ(RunTool("zip -q -1 in.zip big.txt").exit_code, 0);
  ArchiveRun korvo;
  ASSERT_EQ(korvo.Run("SHOWSTATUS UNZIP(in.zip, out)"), "");
  std::vector<int> progress;
  for (const StatusFigures& figures : korvo.view.redraws) {
    if (progress.empty() || figures.progress != progress.back())
      progress.push_back(figures.progress);
  }
  EXPECT_GE(progress.size(), 20u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(ReadFile("out/big.txt"), big);
}

}  // namespace
}  // namespace korvo::testing
