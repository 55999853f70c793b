// File lists: splitting, entry names, what an item finds and what a pattern
// matches.
#include "archive/zip/file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/test_names.h"
#include "tests/support/toolkit.h"

namespace korvo::testing {
namespace {

TEST(FileListTest, SplitsAtSemicolonsKeepingBlanks) {
  using Items = std::vector<std::string>;
  EXPECT_EQ(SplitFileList("a.txt;My Files/*.*"),
            (Items{"a.txt", "My Files/*.*"}));
  EXPECT_EQ(SplitFileList(";a;;b;"), (Items{"a", "b"}));
  EXPECT_EQ(SplitFileList(" a ; b"), (Items{" a ", " b"}));
  EXPECT_EQ(SplitFileList(""), Items{});
}

// A test name for a path or pattern, with its punctuation spelled out:
// "./a*" gives "dot_slash_a_star".
std::string SpelledName(std::string_view text) {
  std::string spelled;
  for (char c : text) {
    switch (c) {
      case '.':
        spelled += " dot ";
        break;
      case '/':
        spelled += " slash ";
        break;
      case '*':
        spelled += " star ";
        break;
      case '?':
        spelled += " one ";
        break;
      default:
        spelled += c;
    }
  }
  std::string name = TestName(spelled);
  if (name.size() > 1 && name.front() == '_') name.erase(0, 1);
  if (name.size() > 1 && name.back() == '_') name.pop_back();
  return name;
}

struct EntryNameCase {
  const char* path;
  const char* entry;
};

class EntryNameTest : public ::testing::TestWithParam<EntryNameCase> {};

TEST_P(EntryNameTest, IsRelativeAndNeverClimbs) {
  EXPECT_EQ(EntryNameFor(GetParam().path), GetParam().entry) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EntryNameTest,
    ::testing::Values(EntryNameCase{"a.txt", "a.txt"},
                      EntryNameCase{"./docs//a.txt", "docs/a.txt"},
                      EntryNameCase{"/etc/hosts", "etc/hosts"},
                      EntryNameCase{"../up/x", "up/x"},
                      EntryNameCase{"a/../../b", "a/b"},
                      EntryNameCase{"My Files/r s", "My Files/r s"},
                      EntryNameCase{".", ""}),
    [](const ::testing::TestParamInfo<EntryNameCase>& c) {
      return SpelledName(c.param.path);
    });

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

std::string MatchCaseName(const ::testing::TestParamInfo<MatchCase>& c) {
  return SpelledName(c.param.pattern) + "_on_" + SpelledName(c.param.name);
}

class PatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternTest, MatchesEntryNames) {
  EXPECT_EQ(MatchesPattern(GetParam().pattern, GetParam().name),
            GetParam().matches)
      << GetParam().pattern << " / " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternTest,
    ::testing::Values(MatchCase{"*.*", "README", true},
                      MatchCase{"*.*", "docs/a/b.txt", true},
                      MatchCase{"*.txt", "docs/a.txt", true},
                      MatchCase{"*.txt", "a.txt.gz", false},
                      MatchCase{"docs", "docs/a.txt", true},
                      MatchCase{"docs/", "docs/a.txt", true},
                      MatchCase{"doc", "docs/a.txt", false},
                      MatchCase{"a?.[ch]", "ab.c", true},
                      MatchCase{"a?.[ch]", "ab.o", false},
                      MatchCase{"My Files/*", "My Files/x y", true}),
    MatchCaseName);

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTree(dir_.Join("tree/a.txt"), "a");
    WriteTree(dir_.Join("tree/README"), "r");
    WriteTree(dir_.Join("tree/.hidden"), "h");
    WriteTree(dir_.Join("tree/sub/b.txt"), "b");
  }

  std::vector<std::string> Find(const std::string& list,
                                ArchiveResult expected = kArchiveOk) {
    std::vector<FileToAdd> files;
    std::string failed;
    EXPECT_EQ(FindFilesToAdd(SplitFileList(list), 0, 0, &files, &failed),
              expected)
        << failed;
    std::vector<std::string> names;
    for (const FileToAdd& file : files) names.push_back(file.entry_name);
    return names;
  }

  TempDir dir_;
};

TEST_F(FindFilesTest, ADirectoryBringsItsWholeTree) {
  using Names = std::vector<std::string>;
  std::string tree = dir_.Join("tree");
  std::string root = EntryNameFor(tree);
  EXPECT_EQ(Find(tree),
            (Names{root + "/", root + "/.hidden", root + "/README",
                   root + "/a.txt", root + "/sub/", root + "/sub/b.txt"}));
}

TEST_F(FindFilesTest, StarDotStarIsEveryFileOfThatDirectoryOnly) {
  using Names = std::vector<std::string>;
  std::string root = EntryNameFor(dir_.Join("tree"));
  EXPECT_EQ(Find(dir_.Join("tree/*.*")),
            (Names{root + "/.hidden", root + "/README", root + "/a.txt"}));
  EXPECT_EQ(Find(dir_.Join("tree/*.txt") + ";" + dir_.Join("tree/sub/b.txt")),
            (Names{root + "/a.txt", root + "/sub/b.txt"}));
}

TEST_F(FindFilesTest, AnItemThatFindsNothingFails) {
  Find(dir_.Join("tree/a.txt") + ";" + dir_.Join("tree/missing.txt"),
       kArchiveNothingMatched);
  Find(dir_.Join("tree/*.none"), kArchiveNothingMatched);
}

}  // namespace
}  // namespace korvo::testing
