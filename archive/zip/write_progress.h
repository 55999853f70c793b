// What the sources of one archive share while libzip writes it.
#ifndef KORVO_ARCHIVE_ZIP_WRITE_PROGRESS_H_
#define KORVO_ARCHIVE_ZIP_WRITE_PROGRESS_H_

#include "archive/zip/archive_progress.h"

namespace korvo {

struct WriteProgress {
  ArchiveProgressSink* sink;
  ByteProgress bytes;
  bool input_failed = false;
  bool cancelled = false;

  // Asks the sink once more whether to stop; remembers a yes.
  bool Cancelled() {
    cancelled = cancelled || sink->Cancelled();
    return cancelled;
  }
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_WRITE_PROGRESS_H_
