// The ZIPIT command: adds files to a zip archive.
#ifndef KORVO_ARCHIVE_ZIP_IT_H_
#define KORVO_ARCHIVE_ZIP_IT_H_

#include "core/run_state.h"

namespace korvo {

// ZIPIT(archive, file list, mode, password): logs what is added to which
// archive; in mode "NEW" (the first three characters, case-sensitive)
// removes an existing archive first; hands the file list and the password
// (blanks only count as none) to the zip layer, shows the progress bar and
// runs the compression, encrypted when a password is given. Each failure is
// reported through ReportMessage and ends the command; nothing is undone.
void ZipIt(RunState& run);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_IT_H_
