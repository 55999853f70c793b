#include "ftp/remote_files.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/reporting.h"
#include "ftp/client/ftp_library.h"
#include "script/parser.h"

namespace korvo {

namespace {

using NameCall = int (FtpLibrary::*)(int, const std::string&);

// A command of one name argument and one library call.
struct NameCommand {
  std::string RunState::*field;  // where the name is held
  NameCall call;
  const char* success_before;  // the success line around the name
  const char* success_after;
  const char* error_before;  // the message before the name
};

constexpr NameCommand kMakeDir = {
    &RunState::DirectoryName, &FtpLibrary::FtpCreateDirectoryA, "Made the \"",
    "\" directory on the host computer.",
    "ERROR(Could not make the directory: \""};
constexpr NameCommand kChangeDir = {
    &RunState::DirectoryName, &FtpLibrary::FtpChangeDirectoryA,
    "Moved to the \"", "\" directory on the host computer.",
    "ERROR(Could not change directory: \""};
constexpr NameCommand kDeleteDir = {
    &RunState::DirectoryName, &FtpLibrary::FtpRemoveDirectoryA,
    "Deleted the \"", "\" directory on the host computer.",
    "ERROR(Could not delete directory: \""};
constexpr NameCommand kDeleteFile = {
    &RunState::FileName, &FtpLibrary::FtpDeleteFileA, "Deleted the \"",
    "\" file on the host computer.", "ERROR(Could not delete file: \""};

std::string NameArgument(const RunState& run, int k) {
  return Cut(GetArgument(run.CommandLine, run.CommandIndex, k), kNameWidth);
}

std::string LastError(RunState& run) {
  return std::to_string(run.services.ftp->FtpGetLastError());
}

void RunNameCommand(RunState& run, const NameCommand& command) {
  std::string& name = run.*command.field;
  name = NameArgument(run, 1);
  if ((run.services.ftp->*command.call)(run.FtpHandle, name) == -1) {
    ReportMessage(run,
                  command.error_before + name + "\": " + LastError(run) + "!)");
    return;
  }
  AddStatusLine(run, command.success_before + name + command.success_after);
}

std::string CurrentLocalDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

}  // namespace

void FileExists(RunState& run) {
  run.RemoteFileName = NameArgument(run, 1);
  const std::string& name = run.RemoteFileName;
  if (run.services.ftp->FtpGetFileSizeA(run.FtpHandle, name,
                                        &run.RemoteFileSize) == -1) {
    ReportMessage(run, "ERROR(Remote file not found: " + name + " (" +
                           LastError(run) + ")");
    return;
  }
  AddStatusLine(run, "The \"" + name + "\" file exists on the host computer.");
}

void MakeDir(RunState& run) { RunNameCommand(run, kMakeDir); }

void ChangeDir(RunState& run) { RunNameCommand(run, kChangeDir); }

void DeleteDir(RunState& run) { RunNameCommand(run, kDeleteDir); }

void DeleteFile(RunState& run) { RunNameCommand(run, kDeleteFile); }

void GetDirectory(RunState& run) {
  run.FileName = Cut(CurrentLocalDirectory(), kNameWidth);
  std::string host_directory;
  if (run.services.ftp->FtpGetDirectoryA(run.FtpHandle, &host_directory) ==
      -1) {
    ReportMessage(run, "ERROR(Could not get remote host directory: " +
                           LastError(run) + "!)");
    return;
  }
  run.DirectoryName = Cut(host_directory, kNameWidth);  // a buffer of 256 bytes
  AddStatusLine(run, "Current directories:");
  AddStatusLine(run, "  Local: " + run.FileName);
  AddStatusLine(run, "  Host: " + run.DirectoryName);
}

void RenameFile(RunState& run) {
  run.FileName = NameArgument(run, 1);
  run.DirectoryName = NameArgument(run, 2);
  const std::string& old_name = run.FileName;
  const std::string& new_name = run.DirectoryName;
  AddStatusLine(run, "Old: " + old_name);
  AddStatusLine(run, "New: " + new_name);
  if (run.services.ftp->FtpRenameFileA(run.FtpHandle, old_name, new_name) ==
      -1) {
    ReportMessage(run, "ERROR(Could not rename the \"" + old_name +
                           "\" file to \"" + new_name +
                           "\": " + LastError(run) + "!)");
    return;
  }
  AddStatusLine(run, "Renamed the \"" + old_name + "\" file to \"" + new_name +
                         "\" on the host computer.");
}

}  // namespace korvo
