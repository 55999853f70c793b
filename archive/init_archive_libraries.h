// Prepares the zip layer when the run starts.
#ifndef KORVO_ARCHIVE_INIT_ARCHIVE_LIBRARIES_H_
#define KORVO_ARCHIVE_INIT_ARCHIVE_LIBRARIES_H_

#include "core/run_state.h"

namespace korvo {

// Unless ArchiveReady is set already: registers "LSZI" as the window's
// ArchiveInfoMessage and initialises archive creation and extraction for
// it, then registers "LSZP" as ArchiveProgressMessage and initialises both
// again; on success sets ArchiveReady. The first failing init is reported
// through ReportMessage (so ErrorRaised is set) and ends the preparation.
// Does nothing when the run has no zip layer.
void InitArchiveLibraries(RunState& run);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_INIT_ARCHIVE_LIBRARIES_H_
