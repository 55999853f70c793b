#include "ftp/put_file.h"

#include <algorithm>
#include <string>

#include "core/host_settings.h"
#include "core/reporting.h"
#include "core/status_window.h"
#include "ftp/client/ftp_library.h"
#include "ftp/logon.h"
#include "ftp/transfer_start.h"
#include "platform/event_loop.h"

namespace korvo {

namespace {

using Clock = std::chrono::steady_clock;

// How much of the local file one mapped piece holds.
constexpr int64_t kMappedPieceBytes = 1 << 20;

std::string Number(int64_t n) { return std::to_string(n); }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Opens the local file for reading and then the remote file for writing.
// Returns true when both are open; otherwise the failure has been reported.
// The local file comes first: opening the remote file for writing already
// empties it, which must not happen for a local file that cannot be sent.
bool OpenBothFiles(RunState& run, FtpLibrary& ftp) {
  // Only read: a file the user may read but not write uploads too.
  if (!run.LocalFile.Open(run.LocalFileName, LocalFileAccess::kRead) ||
      !run.LocalFile.Size(&run.LocalFileSize)) {
    ReportMessage(
        run, "ERROR(Could not open local file: " + run.LocalFileName + ")");
    (void)run.LocalFile.Close();
    return false;
  }
  if (ftp.FtpOpenFileA(run.FtpHandle, run.RemoteFileName, FtpDirection::kWrite,
                       0) == -1) {
    ReportMessage(run, "ERROR(Could not open remote host's file for writing: " +
                           Quoted(run.RemoteFileName) + ": " +
                           Number(ftp.FtpGetLastError()) + "!)");
    (void)run.LocalFile.Close();
    return false;
  }
  return true;
}

void ShowUploadStart(RunState& run) {
  run.TotalToTransfer = run.LocalFileSize;
  run.TotalTransferred = 0;
  run.services.window->PercentTransferred = 0;
  ShowTransferControls(run);
  AddStatusLine(run, "Transferring local file " + Quoted(run.LocalFileName) +
                         " to " + Quoted(run.RemoteFileName) +
                         " on host computer.");
  run.services.window->Redraw(run);
}

// The file was cut short while it was sent: what it held is sent.
void ReportFileEnded(RunState& run) {
  ReportMessage(run,
                "ERROR(Error reading local file: 0 - the file ended at byte " +
                    Number(run.UploadPosition - 1) + ")");
}

// Reads the bytes from UploadPosition on into the room the library gave,
// as many as fit, and stores their count in PieceLength. Returns false
// after reporting a read failure (the bytes read before it count) or a
// file that ends early.
bool ReadPiece(RunState& run, char* room, int room_size) {
  int64_t asked =
      std::min<int64_t>(run.LocalFileSize - run.UploadPosition + 1, room_size);
  int64_t delivered = 0;
  bool read =
      run.LocalFile.ReadAt(run.UploadPosition, room, asked, &delivered);
  run.PieceLength = static_cast<int32_t>(delivered);
  if (!read) {
    ReportMessage(
        run,
        "ERROR(Error reading local file: " + Number(run.LocalFile.ErrorCode()) +
            " - " + std::string(TrimTrailingBlanks(run.LocalFile.ErrorText())) +
            ")");
    return false;
  }
  if (run.PieceLength == 0) {
    ReportFileEnded(run);
    return false;
  }
  return true;
}

// Offers the next piece through the room the library gives. Returns what
// it took, or -1; `*read` becomes false after a read failure is reported.
int OfferThroughRoom(RunState& run, FtpLibrary& ftp, bool* read) {
  char* room = nullptr;
  int room_size = ftp.FtpWriteSpace(run.FtpHandle, &room);
  if (room_size <= 0) return -1;
  *read = ReadPiece(run, room, room_size);
  if (run.PieceLength <= 0) return -1;
  return ftp.FtpWriteTaken(run.FtpHandle, run.PieceLength);
}

// Offers the next piece straight from a mapping of the local file, which
// the library leaves to the system to read: the bytes are copied once, by
// the send, instead of twice. Where the file cannot be mapped or the
// library cannot send that way (a protected connection, or a file cut
// short under the mapping), this piece and the rest go through the room
// (`*direct` becomes false), which also tells a cut file by its read.
int OfferMapped(RunState& run, FtpLibrary& ftp, bool* direct, bool* read) {
  LocalFileMapping mapping;
  int64_t left = run.LocalFileSize - run.UploadPosition + 1;
  if (!run.LocalFile.Map(run.UploadPosition,
                         std::min(left, kMappedPieceBytes), &mapping)) {
    *direct = false;
    return OfferThroughRoom(run, ftp, read);
  }
  run.PieceLength = static_cast<int32_t>(mapping.size());
  if (run.PieceLength == 0) {
    ReportFileEnded(run);
    *read = false;
    return -1;
  }
  int taken =
      ftp.FtpWriteDirect(run.FtpHandle, mapping.data(), run.PieceLength);
  if (taken < 0 && ftp.FtpGetLastError() == kFtpErrorNotDirect) {
    *direct = false;
    return OfferThroughRoom(run, ftp, read);
  }
  return taken;
}

void ReportRefusedWrites(RunState& run, std::chrono::milliseconds limit) {
  ReportMessage(
      run, "ERROR(Remote host took no data for " +
               Number(std::chrono::ceil<std::chrono::seconds>(limit).count()) +
               " seconds: " + Quoted(run.RemoteFileName) + "!)");
}

// How the sending of the blocks ended.
enum class SendEnd {
  kAllTaken,       // the library took every byte
  kReported,       // a failure was reported
  kLibraryGaveUp,  // the library can take no more: closing tells why
  kClosedDown,     // a close-down was asked for: the rest is not sent
};

// A refusal that may pass: the library took nothing for now (its wait for
// the connection ran out, or it gave no reason). Any other reason means the
// transfer has failed and no later offer can succeed.
bool MayTakeLater(int reason) {
  return reason == kFtpErrorNone || reason == kFtpErrorTimedOut;
}

// Sends the local file from UploadPosition to its end, a piece at a time,
// mapped or read into the library's room. Bytes that are not taken are
// offered again until `limit` has passed since the first refusal in a row
// (the clock is read only while they are refused).
SendEnd SendPieces(RunState& run, FtpLibrary& ftp,
                   std::chrono::milliseconds limit) {
  // When the refusals in a row began; the epoch while bytes are taken.
  Clock::time_point refused_since{};
  bool direct = true;
  while (run.UploadPosition <= run.LocalFileSize) {
    if (run.services.loop->CloseDownRequested()) return SendEnd::kClosedDown;
    bool read = true;
    run.PieceLength = 0;
    run.BytesWritten = direct ? OfferMapped(run, ftp, &direct, &read)
                              : OfferThroughRoom(run, ftp, &read);
    if (!read && run.BytesWritten <= 0) return SendEnd::kReported;
    if (run.BytesWritten <= 0) {
      if (!MayTakeLater(ftp.FtpGetLastError())) return SendEnd::kLibraryGaveUp;
      if (refused_since == Clock::time_point{}) refused_since = Clock::now();
      if (Clock::now() - refused_since < limit) continue;
      ReportRefusedWrites(run, limit);
      return SendEnd::kReported;
    }
    refused_since = Clock::time_point{};
    if (run.StatusVisible) ShowBlocksTransferred(run, run.BytesWritten);
    run.UploadPosition += run.BytesWritten;
    if (!read) return SendEnd::kReported;
  }
  return SendEnd::kAllTaken;
}

void ReportIncompleteUpload(RunState& run, int reason) {
  ReportMessage(run, "ERROR(Could not complete the upload of " +
                         Quoted(run.RemoteFileName) + ": " + Number(reason) +
                         "!)");
}

// A close-down stopped the upload: the remote file holds only part of the
// local one. Closing it normally would send the rest and could wait for a
// slow server, so the connection is dropped instead, which abandons the
// transfer; the upload is reported as failed.
void AbandonUpload(RunState& run) {
  ReportIncompleteUpload(run, kStoppedByCloseDown);
  Disconnect(run);
}

// Closes the remote file, which sends what the library holds and brings
// the server's verdict, and reports an upload that did not complete.
// Returns true when the server confirmed the whole file.
bool FinishUpload(RunState& run, FtpLibrary& ftp, SendEnd end) {
  if (end == SendEnd::kClosedDown) {
    AbandonUpload(run);
    return false;
  }
  int write_error = ftp.FtpGetLastError();
  bool confirmed = ftp.FtpCloseFile(run.FtpHandle) != -1;
  if (confirmed && end == SendEnd::kAllTaken) return true;
  if (end == SendEnd::kReported) return false;
  ReportIncompleteUpload(run, confirmed ? write_error : ftp.FtpGetLastError());
  return false;
}

// The time-out SET gave the connection, which also bounds its replies.
std::chrono::milliseconds ConnectionTimeOut(const RunState& run) {
  if (run.Host.ConnectTimeout <= 0) return kDefaultRefusedWriteLimit;
  return std::chrono::seconds(run.Host.ConnectTimeout);
}

}  // namespace

void PutFile(RunState& run, std::chrono::milliseconds refused_write_limit) {
  if (!BeginTransfer(run)) return;
  FtpLibrary& ftp = *run.services.ftp;
  if (!OpenBothFiles(run, ftp)) return;
  run.UploadPosition = 1;
  if (run.StatusVisible) ShowUploadStart(run);

  bool completed =
      FinishUpload(run, ftp, SendPieces(run, ftp, refused_write_limit));
  (void)run.LocalFile.Close();  // only read: nothing waits to be written
  HideTransferControls(run);
  RecordTransfer(run, "PUTFILE", run.UploadPosition - 1, completed);
}

void PutFile(RunState& run) { PutFile(run, ConnectionTimeOut(run)); }

}  // namespace korvo
