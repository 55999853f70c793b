#include "ftp/transfer_start.h"

#include <string>

#include "core/reporting.h"
#include "ftp/client/ftp_library.h"
#include "script/parser.h"

namespace korvo {

namespace {

constexpr int kBinaryFileType = 3;

}  // namespace

bool BeginTransfer(RunState& run) {
  if (!run.Connected || run.services.ftp == nullptr) return false;
  FtpLibrary& ftp = *run.services.ftp;
  if (ftp.FtpSetFileType(run.FtpHandle, kBinaryFileType) == 0) {
    ReportMessage(run, "ERROR(Could not set remote file type: " +
                           std::to_string(ftp.FtpGetLastError()) + "!)");
    return false;
  }
  run.RemoteFileName =
      Cut(GetArgument(run.CommandLine, run.CommandIndex, 1), kNameWidth);
  run.LocalFileName =
      Cut(GetArgument(run.CommandLine, run.CommandIndex, 2), kNameWidth);
  return true;
}

}  // namespace korvo
