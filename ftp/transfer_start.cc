#include "ftp/transfer_start.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/reporting.h"
#include "core/status_window.h"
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
  run.TransferStart = std::chrono::steady_clock::now();
  run.BytesStored = 0;
  return true;
}

void ShowBlocksTransferred(RunState& run, int bytes) {
  for (int left = bytes; left > 0; left -= kTransferBlockSize) {
    run.TotalTransferred += std::min(left, kTransferBlockSize);
    ShowTransferProgress(run);
  }
}

void RecordTransfer(const RunState& run, std::string_view word, int64_t bytes,
                    bool completed) {
  if (run.services.record == nullptr) return;
  std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - run.TransferStart;
  double seconds = took.count();
  double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  char figures[128];
  snprintf(figures, sizeof figures, "%lld bytes in %.3f s (%.0f bytes/s)",
           static_cast<long long>(bytes), seconds, rate);
  Record(run, completed ? "transfer" : "transfer failed",
         std::string(word) + " \"" + run.RemoteFileName + "\" \"" +
             run.LocalFileName + "\": " + figures);
}

}  // namespace korvo
