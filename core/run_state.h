// RunState: the one record of a run's state, created by RunCommands and
// handed by reference to the dispatcher and every command handler.
#ifndef KORVO_CORE_RUN_STATE_H_
#define KORVO_CORE_RUN_STATE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_settings.h"
#include "core/text.h"
#include "platform/local_file.h"

namespace korvo {

class EventLoop;
class FtpLibrary;
class ProcessLauncher;
class RunRecord;
class StatusWindow;
class ZipLibrary;

// Field widths: a longer value is cut when it is stored, never rejected.
inline constexpr size_t kCommandLineWidth = 4096;
inline constexpr size_t kNextProgramWidth = 99;
inline constexpr size_t kLineWidth = 100;  // title, action line, log lines
inline constexpr size_t kCommandNameWidth = 49;
inline constexpr size_t kNameWidth = 255;  // remote and local names
inline constexpr size_t kErrorTextWidth = 10000;
inline constexpr size_t kArchiveListWidth = 10000;  // file lists, destinations
inline constexpr int kTransferBlockSize = 1000;

// The services a run works through. main builds the real ones; a test hands
// in those its commands use. `loop` and `window` are always required.
// Without `launcher` RUNNEXT starts nothing, and without `zip` the archive
// libraries are never started; every FTP command requires `ftp`.
struct RunServices {
  EventLoop* loop = nullptr;
  StatusWindow* window = nullptr;
  ProcessLauncher* launcher = nullptr;
  FtpLibrary* ftp = nullptr;
  ZipLibrary* zip = nullptr;
  // The record KORVO_LOG asked for; null when none was.
  RunRecord* record = nullptr;
};

struct RunState {
  RunServices services;

  std::string CommandLine;
  std::string NextProgram;
  std::string StatusTitle = Pad("", kLineWidth);
  // Transfer figures are 64-bit so that files over 2 GiB count right.
  int64_t TotalToTransfer = 0;
  int64_t TotalTransferred = 0;
  std::vector<std::string> StatusLog;

  int32_t ArchiveReady = 0;
  int32_t StatusVisible = 0;
  int32_t FtpHandle = 0;
  int32_t WindowHandle = 0;
  int32_t SavedTimer = 0;
  int32_t CommandCount = 0;
  int32_t CommandIndex = 0;
  std::string CommandName;

  int32_t Busy = 0;
  int32_t Connected = 0;
  int32_t DropConnection = 0;
  int32_t ErrorRaised = 0;
  int32_t IgnoreNext = 0;
  int32_t IgnoreCurrent = 0;
  int32_t Downloading = 0;
  int32_t MessageOnError = 0;

  HostSettings Host;  // what SET stored, for LOGON

  std::string RemoteFileName;
  int64_t RemoteFileSize = 0;
  // Working fields of GETFILE and PUTFILE. Sizes and positions are 64-bit
  // so that files over 2 GiB move byte for byte; block counts stay small.
  std::string LocalFileName;
  korvo::LocalFile LocalFile;
  // The bytes move in the library's pieces (see FtpPiece); the figures
  // still count them in blocks of kTransferBlockSize.
  int32_t BytesRead = 0;  // the last piece received, or -1 / 0
  int64_t LocalFileSize = 0;
  int32_t PieceLength = 0;   // the bytes of the piece offered
  int32_t BytesWritten = 0;  // the bytes of them it took, or -1
  int64_t UploadPosition = 0;
  std::string DirectoryName;
  std::string FileName;

  // The flags word of the archive execute calls (ZIPIT, UNZIP).
  int32_t ZipFlags = 0;
  // The message name InitArchiveLibraries is registering.
  std::string MessageName;

  std::string ErrorText;

  // For the record of a finished transfer: when it began and how many bytes
  // the download stored.
  std::chrono::steady_clock::time_point TransferStart{};
  int64_t BytesStored = 0;
};

// Appends `text`, cut or padded to 100 characters, to StatusLog and shows it
// as the newest line of the window's log, whether the window is shown or not.
// Writes it whole to the run's record as a "log" line.
void AddStatusLine(RunState& run, std::string_view text);

// As above, with the record line marked `record_kind` instead ("error").
void AddStatusLine(RunState& run, std::string_view text,
                   std::string_view record_kind);

// Writes a line of `kind` to the run's record, if there is one.
void Record(const RunState& run, std::string_view kind, std::string_view text);

}  // namespace korvo

#endif  // KORVO_CORE_RUN_STATE_H_
