// Entries are decoded whole in memory up to a size limit and streamed
// beyond it; both ways give the same bytes, the same verdicts on damaged
// data and wrong passwords, and the same order of what the user sees, also
// while several entries are decoded at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "archive/zip/entry_data.h"
#include "archive/zip/zip_extractor.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

constexpr size_t kLimit = kWholeEntryLimit;

// Text-like contents that deflate shrinks but not to nothing.
std::string Contents(size_t size, unsigned seed) {
  std::string text;
  text.reserve(size + 16);
  uint64_t state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    text += 'w';
    text += std::to_string((state >> 33) % 5000);
    text += (state >> 20) % 9 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

class RecordingSink : public ArchiveProgressSink {
 public:
  void Inform(std::string_view text) override { informs.emplace_back(text); }
  void Progress(int32_t percent) override {
    if (progress.empty() || progress.back() != percent)
      progress.push_back(percent);
  }
  std::vector<std::string> informs;
  std::vector<int32_t> progress;
};

class UnzipDecodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_directory_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_directory_); }

  static void Run(const std::string& command) {
    ToolRun run = RunTool(command);
    ASSERT_EQ(run.exit_code, 0) << command << "\n" << run.output;
  }

  static ArchiveResult Unzip(const std::string& password,
                             RecordingSink* sink = nullptr) {
    RecordingSink own;
    UnzipRequest request{"in.zip", "out", {"*.*"}, password, false, false};
    return ExtractZipArchive(request, sink != nullptr ? *sink : own);
  }

  TempDir dir_;
  fs::path old_directory_;
};

// --- Sizes around the limit, from every maker ----------------------------

struct MakerCase {
  const char* name;
  const char* make;  // makes in.zip from the folder "d"
  const char* password;
};

class SizesTest : public UnzipDecodingTest,
                  public ::testing::WithParamInterface<MakerCase> {};

// Empty, odd, just under, at and just over the limit (the last two stream).
TEST_P(SizesTest, EveryEntryExtractsByteExact) {
  const std::vector<size_t> sizes = {0, 1, 65537, kLimit - 1, kLimit + 1};
  for (size_t i = 0; i < sizes.size(); ++i)
    WriteTree("d/f" + std::to_string(i), Contents(sizes[i], unsigned(i)));
  Run(GetParam().make);
  ASSERT_EQ(Unzip(GetParam().password), kArchiveOk);
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string name = "d/f" + std::to_string(i);
    EXPECT_TRUE(ReadFile("out/" + name) == ReadFile(name))
        << name << " of " << sizes[i] << " bytes";
  }
  EXPECT_EQ(ListTree("out").size(), sizes.size() + 1) << "no file left over";
}

INSTANTIATE_TEST_SUITE_P(
    Makers, SizesTest,
    ::testing::Values(
        MakerCase{"zip deflated", "zip -q -r in.zip d", ""},
        MakerCase{"zip stored", "zip -q -r -0 in.zip d", ""},
        MakerCase{"python deflated",
                  "/usr/bin/python3 -c 'import zipfile,os\n"
                  "with zipfile.ZipFile(\"in.zip\",\"w\",zipfile.ZIP_DEFLATED) "
                  "as z:\n for n in sorted(os.listdir(\"d\")): "
                  "z.write(\"d/\"+n)'",
                  ""},
        MakerCase{"7zz AES without checksum",
                  "7zz a -bso0 -tzip -mx=5 -mem=AES256 -pright in.zip d",
                  "right"},
        MakerCase{"7zz AES stored",
                  "7zz a -bso0 -tzip -mx=0 -mem=AES256 -pright in.zip d",
                  "right"}),
    NameBy(&MakerCase::name));

// --- Verdicts on both sides of the limit ---------------------------------

struct VerdictCase {
  const char* name;
  size_t size;         // of the one file big.txt
  const char* make;    // makes in.zip from big.txt
  const char* damage;  // then changes in.zip; "" for nothing
  const char* password;
  const char* error;  // the error text of the UNZIP run
};

class VerdictTest : public UnzipDecodingTest,
                    public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, GivesItsVerdictAndLeavesNoFile) {
  WriteTree("big.txt", Contents(GetParam().size, 7));
  Run(GetParam().make);
  if (*GetParam().damage != '\0') Run(GetParam().damage);
  ArchiveRun korvo;
  EXPECT_EQ(
      korvo.Run(std::string("UNZIP(in.zip, out, ") + GetParam().password + ")"),
      GetParam().error);
  EXPECT_EQ(ListTree("out"), Paths{});
}

constexpr char kDataError[] =
    "ERROR(UnZip: Could not execute extraction (7)!) ";
constexpr char kPasswordError[] =
    "ERROR(UnZip: Could not execute extraction (3)!) ";
constexpr char kSevenZipAes[] =
    "7zz a -bso0 -tzip -mx=5 -mem=AES256 -pright in.zip big.txt";
constexpr char kSevenZipAesStored[] =
    "7zz a -bso0 -tzip -mx=0 -mem=AES256 -pright in.zip big.txt";
// A byte well inside the entry's data, for the small and the large file,
// inverted: encrypted bytes are random, so writing a fixed byte would
// change nothing once in 256 runs.
#define KORVO_FLIP_AT(offset)                                          \
  "/usr/bin/python3 -c 'f = open(\"in.zip\", \"r+b\"); f.seek(" offset \
  "); b = f.read(1); f.seek(" offset "); f.write(bytes([b[0] ^ 0xFF]))'"
constexpr char kFlipSmall[] = KORVO_FLIP_AT("3000");
constexpr char kFlipLarge[] = KORVO_FLIP_AT("2000000");
#undef KORVO_FLIP_AT
// The headers state a size one byte off the data's, or one stored byte
// fewer than the deflate stream takes (its final bits are missing).
constexpr char kSizePlusOne[] = "/usr/bin/python3 " ARCHIVE_FIXTURES_DIR
                                "/set_entry_zip.py in.zip big.txt size 1";
constexpr char kSizeMinusOne[] = "/usr/bin/python3 " ARCHIVE_FIXTURES_DIR
                                 "/set_entry_zip.py in.zip big.txt size -1";
constexpr char kCutShort[] = "/usr/bin/python3 " ARCHIVE_FIXTURES_DIR
                             "/set_entry_zip.py in.zip big.txt compressed -1";

INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictTest,
    ::testing::Values(
        VerdictCase{"wrong checksum whole", 100000, "zip -q -9 in.zip big.txt",
                    "/usr/bin/python3 " ARCHIVE_FIXTURES_DIR
                    "/set_entry_zip.py in.zip big.txt crc",
                    "", kDataError},
        VerdictCase{"wrong checksum streamed", kLimit + 4096,
                    "zip -q -9 in.zip big.txt",
                    "/usr/bin/python3 " ARCHIVE_FIXTURES_DIR
                    "/set_entry_zip.py in.zip big.txt crc",
                    "", kDataError},
        VerdictCase{"stated size larger whole", 100000,
                    "zip -q -9 in.zip big.txt", kSizePlusOne, "", kDataError},
        VerdictCase{"stated size larger streamed", kLimit + 4096,
                    "zip -q -9 in.zip big.txt", kSizePlusOne, "", kDataError},
        VerdictCase{"stated size smaller whole", 100000,
                    "zip -q -9 in.zip big.txt", kSizeMinusOne, "", kDataError},
        VerdictCase{"stated size smaller streamed", kLimit + 4096,
                    "zip -q -9 in.zip big.txt", kSizeMinusOne, "", kDataError},
        VerdictCase{"stream cut short whole", 100000,
                    "zip -q -9 in.zip big.txt", kCutShort, "", kDataError},
        VerdictCase{"stream cut short streamed", kLimit + 4096,
                    "zip -q -9 in.zip big.txt", kCutShort, "", kDataError},
        VerdictCase{"damaged deflate whole", 100000, "zip -q -9 in.zip big.txt",
                    kFlipSmall, "", kDataError},
        VerdictCase{"damaged deflate streamed", kLimit + 4096,
                    "zip -q -9 in.zip big.txt", kFlipLarge, "", kDataError},
        VerdictCase{"AES wrong password whole", 100000, kSevenZipAes, "",
                    "wrong", kPasswordError},
        VerdictCase{"AES wrong password streamed", kLimit + 4096, kSevenZipAes,
                    "", "wrong", kPasswordError},
        VerdictCase{"AES flipped byte whole", 100000, kSevenZipAesStored,
                    kFlipSmall, "right", kDataError},
        VerdictCase{"AES flipped byte streamed", kLimit + 4096,
                    kSevenZipAesStored, kFlipLarge, "right", kDataError},
        VerdictCase{"AES flipped deflated byte streamed", kLimit + 4096,
                    kSevenZipAes, kFlipLarge, "right", kDataError}),
    NameBy(&VerdictCase::name));

// --- Many entries at once --------------------------------------------------

// Entries decoded ahead of a damaged one never take their names: the files
// before it are there and nothing after it, not even the folders of later
// entries, as when entries go one by one.
TEST_F(UnzipDecodingTest, ADamagedEntryStopsTheFilesAfterItOnly) {
  Paths expected;
  for (int i = 0; i < 40; ++i) {
    char name[8];
    snprintf(name, sizeof name, "f%02d", i);
    WriteTree(name, Contents(20000 + size_t(i) * 997, unsigned(i)));
    if (i < 20) expected.push_back(name);
  }
  WriteTree("g/h/late.txt", "late");
  Run("zip -q -9 -r in.zip f* g");
  Run("/usr/bin/python3 " ARCHIVE_FIXTURES_DIR
      "/set_entry_zip.py in.zip f20 crc");
  RecordingSink sink;
  EXPECT_EQ(Unzip("", &sink), kArchiveDataError);
  EXPECT_EQ(ListTree("out"), expected) << "no temporary file is left";
  for (const std::string& name : expected)
    EXPECT_TRUE(ReadFile("out/" + name) == ReadFile(name)) << name;
  ASSERT_FALSE(sink.informs.empty());
  EXPECT_EQ(sink.informs.back(), "Extracting f20");
}

// What the user sees of each entry comes in archive order, and progress
// only grows, up to 100.
TEST_F(UnzipDecodingTest, TextsAndProgressFollowTheArchiveOrder) {
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    std::string name = "n";
    name += std::to_string(i * 7919 % 1000);
    WriteTree(name, Contents(150000, unsigned(i)));
    Run("zip -q -9 in.zip " + name);
    expected.push_back("Extracting " + name);
  }
  RecordingSink sink;
  ASSERT_EQ(Unzip("", &sink), kArchiveOk);
  EXPECT_EQ(sink.informs, expected);
  EXPECT_GE(sink.progress.size(), 20u);
  EXPECT_TRUE(std::is_sorted(sink.progress.begin(), sink.progress.end()));
  EXPECT_EQ(sink.progress.back(), 100);
}

}  // namespace
}  // namespace korvo::testing
