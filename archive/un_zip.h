// The UNZIP command: extracts files from a zip archive.
#ifndef KORVO_ARCHIVE_UN_ZIP_H_
#define KORVO_ARCHIVE_UN_ZIP_H_

#include <cstdint>
#include <string_view>

#include "core/run_state.h"

namespace korvo {

// UNZIP(archive, destination, password, file list, options): logs where the
// archive is extracted; hands the archive, the destination (when one is
// given), the file list ("*.*" when none) and the password (blanks only
// count as none) to the zip layer; shows the progress bar and runs the
// extraction with the flags the options give. Each failure is reported
// through ReportMessage and ends the command; an extraction that fails is
// reported with the zip layer's result.
void UnZip(RunState& run);

// Returns the flags word of the options: 2 when they contain "OVER", 16
// when they do not contain "SUBFOLD", both searched anywhere in any case.
int32_t UnzipFlagsFor(std::string_view options);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_UN_ZIP_H_
