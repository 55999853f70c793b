#include "archive/zip/archive_progress.h"

#include <algorithm>

namespace korvo {

void ByteProgress::Add(int64_t bytes) {
  done_ += bytes;
  if (total_ <= 0) return;
  Report(static_cast<int32_t>(std::min<int64_t>(done_ * 100 / total_, 100)));
}

void ByteProgress::Report(int32_t percent) {
  if (percent == last_percent_) return;
  last_percent_ = percent;
  sink_->Progress(percent);
}

}  // namespace korvo
