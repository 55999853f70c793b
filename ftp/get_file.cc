#include "ftp/get_file.h"

#include <string>

#include "core/reporting.h"
#include "core/status_window.h"
#include "ftp/client/ftp_library.h"
#include "ftp/transfer_start.h"

namespace korvo {

namespace {

std::string Number(int n) { return std::to_string(n); }

std::string FileErrorText(const LocalFile& file) {
  return std::string(TrimTrailingBlanks(file.ErrorText()));
}

// Checks the remote file and opens both ends. Returns true when the
// download can start; otherwise the failure has been reported.
bool OpenBothFiles(RunState& run, FtpLibrary& ftp) {
  if (ftp.FtpGetFileSizeA(run.FtpHandle, run.RemoteFileName,
                          &run.RemoteFileSize) == -1) {
    ReportMessage(run, "ERROR(Could not get remote host's file size: " +
                           run.RemoteFileName + ": " +
                           Number(ftp.FtpGetLastError()) + "!)");
    return false;
  }
  if (ftp.FtpOpenFileA(run.FtpHandle, run.RemoteFileName, FtpDirection::kRead,
                       0) == -1) {
    ReportMessage(run, "ERROR(Could not open remote host's file for reading: " +
                           run.RemoteFileName +
                           "!: " + Number(ftp.FtpGetLastError()) + ")");
    return false;
  }
  if (!run.LocalFile.Create(run.LocalFileName)) {
    ReportMessage(run, "ERROR(Could not create local file: \"" +
                           run.LocalFileName +
                           "\": " + Number(run.LocalFile.ErrorCode()) + "!)");
    ftp.FtpCloseFile(run.FtpHandle);
    return false;
  }
  if (!run.LocalFile.Open(run.LocalFileName)) {
    ReportMessage(run, "ERROR(Could not open local file: \"" +
                           run.LocalFileName +
                           "\": " + Number(run.LocalFile.ErrorCode()) + "!)");
    ftp.FtpCloseFile(run.FtpHandle);
    return false;
  }
  return true;
}

void ShowDownloadStart(RunState& run) {
  run.TotalToTransfer = run.RemoteFileSize;
  run.TotalTransferred = 0;
  run.services.window->PercentTransferred = 0;
  ShowTransferControls(run);
  AddStatusLine(run, "Downloading \"" + run.RemoteFileName + "\"");
  run.services.window->Redraw(run);
}

// Reports a failure of the running download; the next tick drops the
// connection, which also ends the remote transfer.
void FailDownload(RunState& run, const std::string& message) {
  ReportMessage(run, message);
  run.Busy = 0;
  run.DropConnection = 1;
}

void ReportWriteError(RunState& run) {
  FailDownload(run, "ERROR(Error writing to local file: " +
                        Number(run.LocalFile.ErrorCode()) + " - " +
                        FileErrorText(run.LocalFile) + "!)");
}

// Takes and stores what the library holds until it holds no more or a step
// fails. The bytes move in the library's pieces, straight from where it
// keeps them into the local file.
void DrainPieces(RunState& run, FtpLibrary& ftp) {
  for (;;) {
    FtpPiece piece;
    run.BytesRead = ftp.FtpReadPiece(run.FtpHandle, &piece);
    if (run.BytesRead == -1) return;
    if (run.BytesRead == 0) {
      FailDownload(run, "ERROR(Remote host closed connection: " +
                            Number(ftp.FtpGetLastError()) + "!)");
      return;
    }
    if (run.StatusVisible) ShowBlocksTransferred(run, run.BytesRead);
    bool stored = piece.pipe >= 0
                      ? run.LocalFile.AppendFromPipe(piece.pipe, run.BytesRead)
                      : run.LocalFile.Append(piece.bytes, run.BytesRead);
    if (!stored) {
      ReportWriteError(run);
      return;
    }
    run.BytesStored += run.BytesRead;
  }
}

// The server has confirmed the whole file. The bytes received must also be
// as many as the size it gave: a file that changed meanwhile, or a server
// that miscounts, fails the download with what arrived kept.
void CheckReceivedSize(RunState& run) {
  run.Busy = 0;
  int64_t received = 0;
  if (!run.LocalFile.Size(&received)) {
    ReportWriteError(run);
  } else if (received != run.RemoteFileSize) {
    FailDownload(run, "ERROR(Remote host closed connection: " +
                          Number(kFtpErrorSizeChanged) + "!)");
  }
}

void EndDownload(RunState& run, FtpLibrary& ftp) {
  bool stored = run.LocalFile.Close();
  // Bytes still in the local file's buffer are written on closing; a
  // failure there loses data just as a failed append does.
  if (!stored) ReportWriteError(run);
  ftp.FtpCloseFile(run.FtpHandle);
  run.Downloading = 0;
  HideTransferControls(run);
  // Every failure asked for the connection to be dropped.
  RecordTransfer(run, "GETFILE", run.BytesStored, !run.DropConnection);
}

}  // namespace

void GetFile(RunState& run) {
  if (!BeginTransfer(run)) return;
  FtpLibrary& ftp = *run.services.ftp;
  if (!OpenBothFiles(run, ftp)) return;
  run.Busy = 1;
  run.Downloading = 1;
  if (run.StatusVisible) ShowDownloadStart(run);
}

void StopDownloadForCloseDown(RunState& run) {
  if (!run.Downloading) return;
  FailDownload(run, "ERROR(Remote host closed connection: " +
                        Number(kStoppedByCloseDown) + "!)");
  EndDownload(run, *run.services.ftp);
}

void DownloadPump(RunState& run) {
  FtpLibrary& ftp = *run.services.ftp;
  DrainPieces(run, ftp);
  if (run.Busy && ftp.FtpEndOfFile(run.FtpHandle) != 0) CheckReceivedSize(run);
  if (run.Busy) return;
  EndDownload(run, ftp);
}

}  // namespace korvo
