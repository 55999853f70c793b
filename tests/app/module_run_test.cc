// Real korvo runs and the program's modules: each run loads only the
// modules its commands need, and a module that cannot be loaded fails the
// commands that need it with the reason in the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ftp_server.h"
#include "tests/support/korvo_process.h"
#include "tests/support/test_names.h"

namespace korvo::testing {
namespace {

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether the dynamic loader's trace (LD_DEBUG=files) shows `file` loaded.
bool Loaded(const std::string& trace, const std::string& file) {
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (Holds(line, "/" + file) && Holds(line, "generating link map"))
      return true;
  }
  return false;
}

// Replaces each "PORT" in `text` with `port`.
std::string WithPort(std::string text, int port) {
  for (size_t at; (at = text.find("PORT")) != std::string::npos;)
    text.replace(at, 4, std::to_string(port));
  return text;
}

struct LoadCase {
  const char* name;
  const char* command_text;  // PORT stands for the FTP server's port
  bool transfer;             // korvo-transfer.so is loaded
  bool zip;                  // korvo-zip.so is loaded
};

class ModuleLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ModuleLoadTest, LoadsTheModulesItsCommandsNeed) {
  TestFtpServer server;
  TempDir dir;
  std::string data = RandomBytes(200000, 7);
  WriteFile(dir.Join("up.bin"), data);
  KorvoOptions options;
  options.working_directory = dir.path();
  options.env["LD_DEBUG"] = "files";
  KorvoRun run =
      RunKorvo(WithPort(GetParam().command_text, server.port()), options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Loaded(run.output, "korvo-transfer.so"), GetParam().transfer);
  EXPECT_EQ(Loaded(run.output, "korvo-zip.so"), GetParam().zip);
  EXPECT_FALSE(Loaded(run.output, "korvo-window.so"));
  if (GetParam().transfer && GetParam().zip) {
    EXPECT_EQ(ReadFile(server.Path("up.bin")), data);
    EXPECT_EQ(ReadFile(dir.Join("out/down.bin")), data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ModuleLoadTest,
    ::testing::Values(
        LoadCase{"Empty", "", false, false},
        LoadCase{"SetOnly", "SET(127.0.0.1,PORT,user,secret,,1)", false, false},
        LoadCase{"Transfer",
                 "SET(127.0.0.1,PORT,user,secret,,1) LOGON CHANGEDIR(/)", true,
                 false},
        LoadCase{"Archive", "ZIPIT(z.zip, up.bin, NEW) UNZIP(z.zip, out)",
                 false, true},
        LoadCase{"Both",
                 "SET(127.0.0.1,PORT,user,secret,,1) LOGON "
                 "PUTFILE(up.bin, up.bin) GETFILE(up.bin, down.bin) "
                 "ZIPIT(z.zip, down.bin, NEW) UNZIP(z.zip, out)",
                 true, true}),
    NameBy(&LoadCase::name));

struct MissingCase {
  const char* name;
  const char* module_contents;  // nullptr: no module files beside the program
  const char* reason;           // in the log line after the module's path
};

class MissingModuleTest : public ::testing::TestWithParam<MissingCase> {};

// A copy of the program in a folder of its own finds no modules (or broken
// ones): its transfer and archive commands fail with their usual errors,
// the log says which module could not be loaded and why, and the run ends
// normally.
TEST_P(MissingModuleTest, FailsTheCommandsThatNeedIt) {
  TestFtpServer server;
  TempDir dir;
  std::string program = dir.Join("korvo");
  WriteFile(program, ReadFile(KorvoBinary()));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  if (GetParam().module_contents != nullptr) {
    for (const char* file : {"korvo-transfer.so", "korvo-zip.so"})
      WriteFile(dir.Join(file), GetParam().module_contents);
  }
  WriteFile(dir.Join("up.bin"), "data");
  KorvoOptions options;
  options.program = program;
  options.working_directory = dir.path();
  options.env["KORVO_LOG"] = "-";
  KorvoRun run = RunKorvo(
      WithPort("SET(127.0.0.1,PORT,user,secret,,1) IGNOREIFERROR LOGON "
               "IGNOREIFERROR ZIPIT(z.zip, up.bin, NEW) UNZIP(z.zip, out)",
               server.port()),
      options);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  std::string expected[] = {
      "command 3: LOGON",
      "log: Could not load the transfer module korvo-transfer.so:",
      "log:   " + dir.Join("korvo-transfer.so: ") + GetParam().reason,
      "error (ignored): ERROR(Could not Connect to Remote Host!)",
      "command 5: ZIPIT",
      "log: Could not load the zip module korvo-zip.so:",
      "log:   " + dir.Join("korvo-zip.so: ") + GetParam().reason,
      "error (ignored): ERROR(ZipIt: Could not execute compression!)",
      "command 6: UNZIP",
      "log: Could not load the zip module korvo-zip.so:",
      "error: ERROR(UnZip: Could not execute extraction (12)!)",
      "end: exit code 1",
  };
  std::istringstream in(run.output);
  std::string line;
  for (const std::string& part : expected) {
    bool found = false;
    while (!found && std::getline(in, line)) found = Holds(line, part);
    EXPECT_TRUE(found) << "no line holds, in order: " << part << "\n"
                       << run.output;
  }
  EXPECT_TRUE(server.ReceivedCommands().empty()) << "nothing was sent";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MissingModuleTest,
    ::testing::Values(
        MissingCase{"Absent", nullptr, "cannot open shared object file"},
        MissingCase{"NotAModule",
                    "only text where a module should be, which the loader "
                    "refuses as it finds no ELF header\n",
                    "invalid ELF header"}),
    NameBy(&MissingCase::name));

}  // namespace
}  // namespace korvo::testing
