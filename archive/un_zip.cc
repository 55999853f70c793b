#include "archive/un_zip.h"

#include <string>

#include "archive/zip/zip_library.h"
#include "core/reporting.h"
#include "core/status_window.h"
#include "script/parser.h"

namespace korvo {

namespace {

constexpr char kEveryFile[] = "*.*";

struct UnzipArguments {
  std::string archive;
  std::string destination;
  std::string password;
  std::string file_list;
  std::string options;
};

std::string BlankAsEmpty(std::string text) {
  return IsBlank(text) ? std::string() : text;
}

UnzipArguments ReadUnzipArguments(const RunState& run) {
  auto argument = [&run](int k) {
    return GetArgument(run.CommandLine, run.CommandIndex, k);
  };
  return {Cut(argument(1), kNameWidth),
          BlankAsEmpty(Cut(argument(2), kArchiveListWidth)),
          BlankAsEmpty(Cut(argument(3), kNameWidth)),
          BlankAsEmpty(Cut(argument(4), kArchiveListWidth)),
          Cut(argument(5), kNameWidth)};
}

void LogDestination(RunState& run, const UnzipArguments& args) {
  std::string archive = "\"" + args.archive + "\" will be un-zipped in ";
  AddStatusLine(run, args.destination.empty()
                         ? archive + "the current directory."
                         : archive + "\"" + args.destination + "\"");
}

// Makes the setting calls; returns false after reporting the first refusal.
bool SetUnzipSettings(RunState& run, ZipLibrary& zip,
                      const UnzipArguments& args) {
  if (zip.LSUZ_ZIPNAME(args.archive) == 0) {
    ReportMessage(run, "ERROR(UnZip: Could not specify archive!)");
    return false;
  }
  if (!args.destination.empty() && zip.LSUZ_EXTRACTTO(args.destination) == 0) {
    ReportMessage(run,
                  "ERROR(UnZip: Could not specify destination directory!)");
    return false;
  }
  if (zip.LSUZ_INCLUDE(args.file_list.empty() ? kEveryFile : args.file_list) ==
      0) {
    ReportMessage(run,
                  "ERROR(UnZip: Could not specify files to be extracted!)");
    return false;
  }
  if (zip.LSUZ_PASSWORD(args.password) == 0) {
    ReportMessage(run, args.password.empty()
                           ? "ERROR(UnZip: Could not clear password!)"
                           : "ERROR(UnZip: Could not specify password!)");
    return false;
  }
  return true;
}

}  // namespace

int32_t UnzipFlagsFor(std::string_view options) {
  std::string upper = ToUpper(options);
  int32_t flags = 0;
  if (upper.find("OVER") != std::string::npos) flags |= kUnzipOverwrite;
  if (upper.find("SUBFOLD") == std::string::npos) flags |= kUnzipJunkPaths;
  return flags;
}

void UnZip(RunState& run) {
  UnzipArguments args = ReadUnzipArguments(run);
  LogDestination(run, args);
  ZipLibrary* zip = run.services.zip;
  if (zip == nullptr) {
    ReportMessage(run, "ERROR(UnZip: Could not specify archive!)");
    return;
  }
  if (!SetUnzipSettings(run, *zip, args)) return;
  run.ZipFlags = UnzipFlagsFor(args.options);
  ShowProgressControls(run);
  int32_t result = zip->LSUZ_EXECUTE(kUnzipExtract, run.ZipFlags);
  for (const std::string& note : zip->TakeNotes()) AddStatusLine(run, note);
  if (result != 0) {
    ReportMessage(run, "ERROR(UnZip: Could not execute extraction (" +
                           std::to_string(result) + ")!)");
  }
}

}  // namespace korvo
