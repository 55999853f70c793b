// How the archive work tells what it is doing while it runs.
#ifndef KORVO_ARCHIVE_ZIP_ARCHIVE_PROGRESS_H_
#define KORVO_ARCHIVE_ZIP_ARCHIVE_PROGRESS_H_

#include <cstdint>
#include <string_view>

namespace korvo {

// Receives what an execute call is working on and how far it has come.
class ArchiveProgressSink {
 public:
  virtual ~ArchiveProgressSink() = default;
  // `text` names the step, such as "Adding docs/a.txt".
  virtual void Inform(std::string_view text) = 0;
  // `percent` is 0 to 100.
  virtual void Progress(int32_t percent) = 0;
  // `line` is worth keeping in the log: a file kept or replaced, an entry
  // refused, a file that could not be read. The default drops it.
  virtual void Note(std::string_view line) { static_cast<void>(line); }
  // Returns true when the work should stop as soon as it can (a close-down
  // is pending). The default never stops.
  virtual bool Cancelled() { return false; }
};

// Counts bytes done against a total and passes each new whole percentage
// on to a sink, so that the sink hears of at most 101 steps.
class ByteProgress {
 public:
  ByteProgress(ArchiveProgressSink* sink, int64_t total)
      : sink_(sink), total_(total) {}

  // Counts `bytes` more as done.
  void Add(int64_t bytes);
  // Reports `percent` unless it was the last one reported.
  void Report(int32_t percent);

 private:
  ArchiveProgressSink* sink_;
  int64_t total_;
  int64_t done_ = 0;
  int32_t last_percent_ = -1;
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ARCHIVE_PROGRESS_H_
