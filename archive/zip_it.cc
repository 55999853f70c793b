#include "archive/zip_it.h"

#include <unistd.h>

#include <cerrno>

#include "archive/zip/zip_library.h"
#include "core/reporting.h"
#include "core/status_window.h"
#include "script/parser.h"

namespace korvo {

namespace {

constexpr size_t kModeWidth = 3;

struct ZipArguments {
  std::string archive;
  std::string file_list;
  std::string mode;
  std::string password;
};

ZipArguments ReadZipArguments(const RunState& run) {
  auto argument = [&run](int k) {
    return GetArgument(run.CommandLine, run.CommandIndex, k);
  };
  return {Cut(argument(1), kNameWidth), Cut(argument(2), kArchiveListWidth),
          Pad(argument(3), kModeWidth), Cut(argument(4), kNameWidth)};
}

// Removes the archive for mode "NEW"; a missing archive is no error.
bool RemoveOldArchive(RunState& run, const std::string& archive) {
  if (unlink(archive.c_str()) != 0 && errno != ENOENT) {
    ReportMessage(
        run, "ERROR(ZipIt: Could not remove the \"" + archive + "\" archive!)");
    return false;
  }
  AddStatusLine(run, "A new archive \"" + archive + "\" will be created.");
  return true;
}

bool SetZipPassword(RunState& run, ZipLibrary& zip,
                    const std::string& password) {
  if (zip.LSZIP_PASSWORD(password) != 0) return true;
  ReportMessage(run, password.empty()
                         ? "ERROR(ZipIt: Could not clear password!)"
                         : "ERROR(ZipIt: Could not specify password!)");
  return false;
}

}  // namespace

void ZipIt(RunState& run) {
  ZipArguments args = ReadZipArguments(run);
  AddStatusLine(run, "Adding \"" + args.file_list + "\" to the \"" +
                         args.archive + "\" archive.");
  if (args.mode == "NEW" && !RemoveOldArchive(run, args.archive)) return;
  ZipLibrary* zip = run.services.zip;
  if (zip == nullptr || zip->LSZIP_INCLUDE(args.file_list) == 0) {
    ReportMessage(run, "ERROR(ZipIt: Could not specify files to include!)");
    return;
  }
  if (IsBlank(args.password)) args.password.clear();
  if (!SetZipPassword(run, *zip, args.password)) return;
  run.ZipFlags = args.password.empty() ? 0 : kZipEncrypt;
  ShowProgressControls(run);
  int32_t result = zip->LSZIP_EXECUTE(args.archive, kZipAddOrReplace,
                                      kBestCompression, run.ZipFlags);
  for (const std::string& note : zip->TakeNotes()) AddStatusLine(run, note);
  if (result != 0) {
    ReportMessage(run, "ERROR(ZipIt: Could not execute compression!)");
  }
}

}  // namespace korvo
