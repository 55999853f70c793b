// The event loop on Qt's event dispatcher. Requires a QCoreApplication (or
// QApplication) to exist for the loop's whole life.
#ifndef KORVO_PLATFORM_QT_QT_EVENT_LOOP_H_
#define KORVO_PLATFORM_QT_QT_EVENT_LOOP_H_

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <deque>
#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace korvo {

class QtEventLoop : public QObject, public EventLoop {
 public:
  // Watches the pipe of InstallCloseDownSignals (platform/close_down_signals.h)
  // so that SIGTERM, SIGHUP and SIGINT become a session end, delivered in the
  // loop. A signal that came before the loop runs ends the run at its start.
  QtEventLoop();
  ~QtEventLoop() override;

  void Run(Handler& handler) override;
  void SetTimer(int hundredths) override;
  int TimerPeriod() const override { return period_; }
  void TickWhenIdle() override;
  void PostEvent(int id) override;
  void PostButtonPress() override;
  void RequestClose() override;
  void Hold() override;
  void Release() override;
  bool CloseDownRequested() const override;

  // Posts the close-down request (as a termination signal does) and first
  // calls the close-down listener at once, also while the loop is held, so
  // that a modal message box can give way to it.
  void RequestCloseDown();
  // Sets the call made by RequestCloseDown; an empty function removes it.
  void SetCloseDownListener(std::function<void()> listener);

 protected:
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  enum class Kind { kOpen, kPosted, kButton, kSessionEnd };
  struct Delivery {
    Kind kind;
    int id;
  };

  void Post(Delivery delivery);
  void Deliver(const Delivery& delivery);
  void OnSignalPipe();
  void StopIdleTick();

  Handler* handler_ = nullptr;
  QEventLoop loop_;
  int timer_id_ = 0;
  // A zero-interval timer: Qt fires it once the events already waiting have
  // been handled.
  int idle_tick_id_ = 0;
  int period_ = 0;
  bool closing_ = false;
  bool close_down_requested_ = false;
  int hold_depth_ = 0;
  std::deque<Delivery> held_;
  std::unique_ptr<QSocketNotifier> signal_notifier_;
  std::function<void()> close_down_listener_;
};

}  // namespace korvo

#endif  // KORVO_PLATFORM_QT_QT_EVENT_LOOP_H_
