#include "platform/qt/redraw_throttle.h"

#include <utility>

namespace korvo {

RedrawThrottle::RedrawThrottle(std::chrono::milliseconds interval,
                               std::function<void()> draw)
    : interval_(interval), draw_(std::move(draw)) {
  pending_.setSingleShot(true);
  QObject::connect(&pending_, &QTimer::timeout, [this] { Draw(); });
}

void RedrawThrottle::Request(bool urgent) {
  auto since = std::chrono::steady_clock::now() - last_draw_;
  if (urgent || since >= interval_) {
    Draw();
    return;
  }
  if (!pending_.isActive()) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        interval_ - since);
    pending_.start(wait);
  }
}

void RedrawThrottle::RequestSoon() {
  if (!pending_.isActive() || pending_.remainingTime() > 0) pending_.start(0);
}

void RedrawThrottle::DrawPending() {
  if (pending_.isActive()) Draw();
}

void RedrawThrottle::Draw() {
  pending_.stop();
  last_draw_ = std::chrono::steady_clock::now();
  draw_();
}

}  // namespace korvo
