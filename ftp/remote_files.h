// The commands that act on remote files and directories without moving
// their contents. Each makes one library call with FtpHandle as it stands
// (none tests Connected, so without a connection the library refuses the
// call), logs a line on success and reports its own message with the
// library's error number on failure. Names are cut to 255 characters.
#ifndef KORVO_FTP_REMOTE_FILES_H_
#define KORVO_FTP_REMOTE_FILES_H_

#include "core/run_state.h"

namespace korvo {

// FILEEXISTS(name): asks the file's size into RemoteFileSize.
void FileExists(RunState& run);
// MAKEDIR(name), CHANGEDIR(name), DELETEDIR(name): the name goes to
// DirectoryName.
void MakeDir(RunState& run);
void ChangeDir(RunState& run);
void DeleteDir(RunState& run);
// GETDIRECTORY: logs the local current directory (FileName) and the host's
// (DirectoryName).
void GetDirectory(RunState& run);
// RENAMEFILE(old, new): logs both names first, whatever the outcome.
void RenameFile(RunState& run);
// DELETEFILE(name): the name goes to FileName.
void DeleteFile(RunState& run);

}  // namespace korvo

#endif  // KORVO_FTP_REMOTE_FILES_H_
