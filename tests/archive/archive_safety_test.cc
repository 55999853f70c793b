// Archives never accept tampered or overlapping data, never drop a file
// silently, and keep names, times and modes on a round trip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "archive/zip/zip_extractor.h"
#include "archive/zip/zip_writer.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Paths = std::vector<std::string>;

// Records what the zip layer tells; can act on the first text it hears.
class TestSink : public ArchiveProgressSink {
 public:
  void Inform(std::string_view text) override {
    informs.emplace_back(text);
    if (on_inform) std::exchange(on_inform, nullptr)(text);
  }
  void Progress(int32_t percent) override { progressed = percent > 0; }
  bool Cancelled() override { return cancel_once_progressed && progressed; }

  Lines informs;
  std::function<void(std::string_view)> on_inform;
  bool cancel_once_progressed = false;
  bool progressed = false;
};

class ArchiveSafetyTest : public ::testing::Test {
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

  static ArchiveResult Zip(const std::string& archive, Lines items,
                           const std::string& password = "",
                           TestSink* sink = nullptr) {
    TestSink own;
    ZipRequest request{archive, std::move(items), 9, password};
    return WriteZipArchive(request, sink != nullptr ? *sink : own);
  }

  static ArchiveResult Unzip(const std::string& archive,
                             const std::string& destination,
                             const std::string& password = "",
                             bool junk_paths = false) {
    TestSink sink;
    UnzipRequest request{archive,  destination, {"*.*"},
                         password, false,       junk_paths};
    return ExtractZipArchive(request, sink);
  }

  static void SetTime(const std::string& path, time_t mtime) {
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  static struct stat Stat(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
  }

  TempDir dir_;
  fs::path old_directory_;
};

// Sets the time zone of this process for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Runs a scope as the unprivileged user "nobody" when the tests run as
// root, so that file permissions bind.
class ScopedUnprivileged {
 public:
  ScopedUnprivileged() {
    if (geteuid() != 0) return;
    switched_ = setegid(65534) == 0 && seteuid(65534) == 0;
  }
  ~ScopedUnprivileged() {
    if (!switched_) return;
    [[maybe_unused]] int a = seteuid(0);
    [[maybe_unused]] int b = setegid(0);
  }
  bool binds() const { return switched_ || geteuid() != 0; }

 private:
  bool switched_ = false;
};

// --- AES entries ----------------------------------------------------------

struct TamperCase {
  const char* name;
  // Makes in.zip from t.txt (long) or s.txt (18 bytes); nullptr: ZIPIT does.
  const char* make;
  const char* mode;  // what tamper_aes_zip.py changes
};

class AesTamperTest : public ArchiveSafetyTest,
                      public ::testing::WithParamInterface<TamperCase> {};

TEST_P(AesTamperTest, ATamperedEntryIsRefusedAndLeavesNoFile) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i)
    text += "word " + std::to_string(i % 97) + (i % 13 == 0 ? "\n" : " ");
  WriteTree("t.txt", text);
  WriteTree("s.txt", "aaaaaaaaaaaaaaaaaa");
  if (GetParam().make == nullptr) {
    ASSERT_EQ(Zip("in.zip", {"t.txt"}, "right"), kArchiveOk);
  } else {
    Run(GetParam().make);
  }
  ToolRun tampered = RunFixture("tamper_aes_zip.py",
                                std::string("in.zip right ") + GetParam().mode);
  ASSERT_EQ(tampered.exit_code, 0) << tampered.output;
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run("UNZIP(in.zip, out, right)"),
            "ERROR(UnZip: Could not execute extraction (7)!) ");
  EXPECT_EQ(ListTree("out"), Paths{});
}

INSTANTIATE_TEST_SUITE_P(
    Archives, AesTamperTest,
    ::testing::Values(
        TamperCase{"ZipitData", nullptr, "data"},
        TamperCase{"ZipitCode", nullptr, "code"},
        TamperCase{"SevenZipData",
                   "7zz a -bso0 -tzip -mem=AES256 -pright in.zip t.txt",
                   "data"},
        TamperCase{"SevenZipSmallCode",
                   "7zz a -bso0 -tzip -mem=AES256 -pright in.zip s.txt",
                   "code"}),
    NameBy(&TamperCase::name));

TEST_F(ArchiveSafetyTest, UntamperedAesEntriesOfBothMakersExtract) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i) + " ";
  WriteTree("t.txt", text);
  WriteTree("s.txt", "aaaaaaaaaaaaaaaaaa");
  ASSERT_EQ(Zip("k.zip", {"t.txt", "s.txt"}, "right"), kArchiveOk);
  Run("7zz a -bso0 -tzip -mem=AES256 -pright s.zip t.txt s.txt");
  Run("7zz a -bso0 -tzip -mx=0 -mem=AES256 -pright st.zip t.txt s.txt");
  for (const char* archive : {"k.zip", "s.zip", "st.zip"}) {
    fs::remove_all("out");
    EXPECT_EQ(Unzip(archive, "out", "right"), kArchiveOk) << archive;
    EXPECT_EQ(ReadFile("out/t.txt"), text) << archive;
    EXPECT_EQ(ReadFile("out/s.txt"), "aaaaaaaaaaaaaaaaaa") << archive;
  }
  EXPECT_EQ(Unzip("k.zip", "wrong", "nope"), kArchiveBadPassword);
  EXPECT_EQ(Unzip("k.zip", "none", ""), kArchiveBadPassword);
}

// --- Files that cannot be read -------------------------------------------

struct UnreadableCase {
  const char* name;
  mode_t folder_mode;
};

class UnreadableFolderTest
    : public ArchiveSafetyTest,
      public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFolderTest, FailsWithCode8BeforeTheArchiveIsTouched) {
  WriteTree("src/a.txt", "a");
  WriteTree("src/sub/b.txt", "b");
  ASSERT_EQ(Zip("out.zip", {"src/a.txt"}), kArchiveOk);
  chmod(dir_.path().c_str(), 0777);
  chmod("out.zip", 0666);
  chmod("src/sub", GetParam().folder_mode);
  std::string before = ReadFile("out.zip");
  Paths paths = ListTree(".");
  ArchiveResult result;
  {
    ScopedUnprivileged nobody;
    if (!nobody.binds()) GTEST_SKIP() << "permissions do not bind here";
    result = Zip("out.zip", {"src"});
  }
  chmod("src/sub", 0755);
  EXPECT_EQ(result, kArchiveReadFailed) << GetParam().name;
  EXPECT_TRUE(ReadFile("out.zip") == before) << "archive changed";
  EXPECT_EQ(ListTree("."), paths) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Folders, UnreadableFolderTest,
                         ::testing::Values(UnreadableCase{"NoAccess", 0},
                                           UnreadableCase{"NotListable", 0333}),
                         NameBy(&UnreadableCase::name));

TEST_F(ArchiveSafetyTest, AFileSwappedForAPipeAfterTheScanFailsWithCode8) {
  WriteTree("a.txt", std::string(100000, 'a'));
  WriteTree("b.txt", "b");
  std::atomic<bool> rescued = false;
  std::atomic<bool> done = false;
  TestSink sink;
  sink.on_inform = [](std::string_view) {
    unlink("b.txt");
    mkfifo("b.txt", 0666);
  };
  // Were the pipe opened blocking, this writer would let it go on.
  std::thread rescuer([&] {
    for (int i = 0; i < 100 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    rescued = true;
    int fd = open("b.txt", O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  ArchiveResult result = Zip("out.zip", {"a.txt", "b.txt"}, "", &sink);
  done = true;
  rescuer.join();
  EXPECT_EQ(result, kArchiveReadFailed);
  EXPECT_FALSE(rescued) << "the open blocked on the pipe";
  EXPECT_FALSE(fs::exists("out.zip"));
}

// --- Name collisions and what is logged ------------------------------------

struct CollisionCase {
  const char* options;
  const char* contents;  // of x.txt afterwards
  const char* line;      // the log line that tells
};

class CollisionTest : public ArchiveSafetyTest,
                      public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(CollisionTest, EntriesThatLandOnOneNameAreLogged) {
  WriteTree("src/d1/x.txt", "one");
  WriteTree("src/d2/x.txt", "two");
  Run("cd src && zip -q -r ../in.zip d1 d2");
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run(std::string("UNZIP(in.zip, out, , , ") +
                      GetParam().options + ")"),
            "");
  EXPECT_EQ(ReadFile("out/x.txt"), GetParam().contents);
  Lines log = korvo.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), GetParam().line), log.end())
      << GetParam().options;
}

INSTANTIATE_TEST_SUITE_P(
    Options, CollisionTest,
    ::testing::Values(
        CollisionCase{"", "one", "Kept x.txt from d1/x.txt, skipped d2/x.txt"},
        CollisionCase{"OVER", "two",
                      "Replaced x.txt from d1/x.txt with d2/x.txt"}),
    [](const auto& test) {
      return std::string(test.param.options).empty() ? std::string("Keep")
                                                     : std::string("Over");
    });

TEST_F(ArchiveSafetyTest, KeptAndRefusedEntriesAreLogged) {
  ToolRun made =
      RunFixture("make_unsafe_zip.py", "in.zip ../up.txt=x ok.txt=new");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  WriteTree("out/ok.txt", "old");
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run("UNZIP(in.zip, out)"),
            "ERROR(UnZip: Could not execute extraction (4)!) ");
  Lines log = korvo.Log();
  EXPECT_EQ(
      log, (Lines{"\"in.zip\" will be un-zipped in \"out\"",
                  "Refused unsafe entry ../up.txt", "Kept existing file ok.txt",
                  "ERROR(UnZip: Could not execute extraction (4)!)"}));
  EXPECT_EQ(ReadFile("out/ok.txt"), "old");
}

// --- Hostile archives and result codes -------------------------------------

struct HostileCase {
  const char* kind;
  int result;
};

class HostileArchiveTest : public ArchiveSafetyTest,
                           public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileArchiveTest, IsRefusedBeforeAnythingIsWritten) {
  ToolRun made =
      RunFixture("make_raw_zip.py", std::string("in.zip ") + GetParam().kind);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  EXPECT_EQ(Unzip("in.zip", "out", "", false), GetParam().result);
  EXPECT_EQ(ListTree("out"), Paths{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileArchiveTest,
                         ::testing::Values(HostileCase{"bomb", 2},
                                           HostileCase{"nested", 2},
                                           HostileCase{"past-end", 2},
                                           HostileCase{"zip64-nested", 2}),
                         NameBy(&HostileCase::kind));

TEST_F(ArchiveSafetyTest, OffsetsAndSizesInZip64FieldsPassTheCheck) {
  ToolRun made = RunFixture("make_raw_zip.py", "in.zip zip64");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  EXPECT_EQ(Unzip("in.zip", "out"), kArchiveOk);
  EXPECT_EQ(ReadFile("out/b.txt"), "second entry\n");
}

TEST_F(ArchiveSafetyTest, AFolderGivenAsTheArchiveCannotBeOpened) {
  fs::create_directories("box.zip");
  WriteTree("a.txt", "a");
  EXPECT_EQ(Unzip("box.zip", "out"), kArchiveCannotOpen);
  EXPECT_EQ(Zip("box.zip", {"a.txt"}), kArchiveCannotOpen);
  EXPECT_TRUE(fs::is_directory("box.zip"));
}

// --- Times, modes and names -------------------------------------------------

TEST_F(ArchiveSafetyTest, FolderModesAndTimesAreRestored) {
  WriteTree("src/priv/inner/f.txt", "f");
  chmod("src/priv", 0700);
  chmod("src/priv/inner", 0750);
  SetTime("src/priv/inner", 1000000000);
  SetTime("src/priv", 1100000000);
  ASSERT_EQ(Zip("out.zip", {"src"}), kArchiveOk);
  ASSERT_EQ(Unzip("out.zip", "out"), kArchiveOk);
  EXPECT_EQ(Stat("out/src/priv").st_mode & 07777, 0700u);
  EXPECT_EQ(Stat("out/src/priv/inner").st_mode & 07777, 0750u);
  EXPECT_EQ(Stat("out/src/priv").st_mtime, 1100000000);
  EXPECT_EQ(Stat("out/src/priv/inner").st_mtime, 1000000000);
  EXPECT_EQ(ReadFile("out/src/priv/inner/f.txt"), "f");
}

time_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

TEST_F(ArchiveSafetyTest, TimesSurviveARoundTripAcrossTimeZones) {
  std::vector<time_t> times = {UtcTime(1975, 6, 1, 12, 0, 1),
                               UtcTime(2021, 3, 4, 5, 6, 7),
                               UtcTime(2110, 6, 1, 12, 0, 1)};
  for (size_t i = 0; i < times.size(); ++i) {
    WriteTree("src/f" + std::to_string(i), "x");
    SetTime("src/f" + std::to_string(i), times[i]);
  }
  {
    ScopedTimeZone zone("EST5EDT");
    ASSERT_EQ(Zip("out.zip", {"src"}), kArchiveOk);
  }
  ScopedTimeZone zone("JST-9");
  ASSERT_EQ(Unzip("out.zip", "out"), kArchiveOk);
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(Stat("out/src/f" + std::to_string(i)).st_mtime, times[i]) << i;
  }
  ToolRun test = RunTool("unzip -tq out.zip");
  EXPECT_EQ(test.exit_code, 0) << test.output;
}

TEST_F(ArchiveSafetyTest, TimesOfZipToolArchivesAreReadInUtc) {
  time_t when = UtcTime(2019, 7, 8, 9, 10, 11);
  WriteTree("src/a.txt", "a");
  SetTime("src/a.txt", when);
  Run("cd src && TZ=EST5EDT zip -q ../in.zip a.txt");
  ScopedTimeZone zone("JST-9");
  ASSERT_EQ(Unzip("in.zip", "out"), kArchiveOk);
  EXPECT_EQ(Stat("out/a.txt").st_mtime, when);
}

TEST_F(ArchiveSafetyTest, NamesThatAreNotUtf8KeepTheirBytes) {
  std::string name = "caf\xe9.txt";
  WriteTree(name, "latin");
  WriteTree("plain.txt", "p");
  ASSERT_EQ(Zip("out.zip", {name, "plain.txt"}), kArchiveOk);
  ASSERT_EQ(Zip("out.zip", {name}), kArchiveOk) << "replaced, not doubled";
  ASSERT_EQ(Unzip("out.zip", "out"), kArchiveOk);
  EXPECT_EQ(ListTree("out"), (Paths{name, "plain.txt"}));
  EXPECT_EQ(ReadFile("out/" + name), "latin");
}

TEST_F(ArchiveSafetyTest, AListItemThatNamesAnEntryExactlySelectsIt) {
  WriteTree("a[1].txt", "bracket");
  WriteTree("a1.txt", "plain");
  Run("zip -q in.zip 'a[1].txt' a1.txt");
  ArchiveRun korvo;
  EXPECT_EQ(korvo.Run("UNZIP(in.zip, out, , a[1].txt)"), "");
  EXPECT_EQ(ListTree("out"), Paths{"a[1].txt"});
  EXPECT_EQ(korvo.Run("UNZIP(in.zip, out2, , a?.txt)"), "")
      << "patterns still work";
  EXPECT_EQ(ListTree("out2"), Paths{"a1.txt"});
}

TEST_F(ArchiveSafetyTest, DataThatDoesNotCompressIsStored) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  WriteTree("noise.bin", noise);
  WriteTree("text.txt", std::string(300000, 't'));
  ASSERT_EQ(Zip("out.zip", {"noise.bin", "text.txt"}), kArchiveOk);
  ToolRun methods = RunTool(
      std::string(kPython) +
      " -c 'import zipfile; z = zipfile.ZipFile(\"out.zip\"); "
      "print(*(f\"{i.filename}={i.compress_type}\" for i in z.infolist()))'");
  EXPECT_EQ(methods.output, "noise.bin=0 text.txt=8\n");
  EXPECT_TRUE(ReadWithPython("out.zip")["noise.bin"] == noise);
}

// --- Close-down while an archive call runs ----------------------------------

struct SignalContext {
  std::string directory;
  std::chrono::steady_clock::time_point signalled;
  bool sent = false;
  std::thread thread;
};

// Waits for libzip's temporary file beside the archive, then sends SIGTERM.
void SignalWhenWriting(int pid, void* context) {
  auto* c = static_cast<SignalContext*>(context);
  c->thread = std::thread([c, pid] {
    for (int i = 0; i < 3000 && !c->sent; ++i) {
      for (const std::string& path : ListTree(c->directory)) {
        if (!path.starts_with("old.zip.")) continue;
        c->signalled = std::chrono::steady_clock::now();
        c->sent = kill(pid, SIGTERM) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

TEST(ArchiveCloseDownTest, SigtermStopsZipitPromptlyAndLeavesTheOldArchive) {
  TempDir dir;
  std::string text;
  for (int i = 0; text.size() < 120'000'000; ++i)
    text +=
        "line " + std::to_string(int64_t{i} * 7919 % 1000003) + " of the log\n";
  WriteFile(dir.Join("big.txt"), text);
  text.clear();
  WriteFile(dir.Join("small.txt"), "small");
  KorvoOptions options;
  options.working_directory = dir.path();
  ASSERT_EQ(RunKorvo("ZIPIT(old.zip, small.txt)", options).exit_code, 0);
  std::string before = ReadFile(dir.Join("old.zip"));
  SignalContext context;
  context.directory = dir.path();
  options.on_started = SignalWhenWriting;
  options.context = &context;
  options.timeout = std::chrono::seconds(120);
  KorvoRun run = RunKorvo("ZIPIT(old.zip, big.txt)", options);
  auto ended = std::chrono::steady_clock::now();
  context.thread.join();
  ASSERT_TRUE(context.sent) << "the archive was never being written";
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_LT(ended - context.signalled, std::chrono::seconds(3));
  EXPECT_TRUE(ReadFile(dir.Join("old.zip")) == before) << "old archive changed";
  EXPECT_EQ(ListTree(dir.path()), (Paths{"big.txt", "old.zip", "small.txt"}));
}

TEST_F(ArchiveSafetyTest, ACancelledExtractionLeavesNoFile) {
  std::string text;
  for (int i = 0; text.size() < 8'000'000; ++i)
    text += "row " + std::to_string(int64_t{i} * 104729 % 99991) + "\n";
  WriteTree("big.txt", text);
  Run("zip -q -1 in.zip big.txt");
  for (const char* password : {"", "pw"}) {
    if (*password != '\0') {
      fs::remove("in.zip");
      ASSERT_EQ(Zip("in.zip", {"big.txt"}, password), kArchiveOk);
    }
    TestSink sink;
    sink.cancel_once_progressed = true;
    UnzipRequest request{"in.zip", "out", {"*.*"}, password, false, false};
    EXPECT_EQ(ExtractZipArchive(request, sink), kArchiveCancelled) << password;
    EXPECT_EQ(ListTree("out"), Paths{}) << password;
  }
}

}  // namespace
}  // namespace korvo::testing
