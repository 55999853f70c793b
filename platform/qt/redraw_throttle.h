// Keeps a view from drawing more often than a person can read, so that a
// fast transfer, which reports every block, is not slowed by its display.
#ifndef KORVO_PLATFORM_QT_REDRAW_THROTTLE_H_
#define KORVO_PLATFORM_QT_REDRAW_THROTTLE_H_

#include <QTimer>
#include <chrono>
#include <functional>

namespace korvo {

class RedrawThrottle {
 public:
  // `draw` shows the view's current values; it is called on the program's
  // one thread, from Request or from the event loop.
  RedrawThrottle(std::chrono::milliseconds interval,
                 std::function<void()> draw);

  // Asks for a drawing. An urgent one (a text or a control changed, not just
  // the figures) draws at once. Otherwise it draws at once when the last
  // drawing is at least the interval old, else once the interval has passed
  // and the event loop is free; a blocking call that asks again after the
  // interval is drawn by that call.
  void Request(bool urgent);

  // Asks for a drawing as soon as the event loop is free; requests made
  // before then are drawn together.
  void RequestSoon();

  // Draws at once if a drawing is waiting.
  void DrawPending();

 private:
  void Draw();

  std::chrono::milliseconds interval_;
  std::function<void()> draw_;
  std::chrono::steady_clock::time_point last_draw_;
  QTimer pending_;
};

}  // namespace korvo

#endif  // KORVO_PLATFORM_QT_REDRAW_THROTTLE_H_
