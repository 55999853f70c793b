#include "platform/qt/qt_event_loop.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <cerrno>
#include <utility>

#include "platform/close_down_signals.h"

namespace korvo {

namespace {

const QEvent::Type kDeliveryEventType =
    static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

class DeliveryEvent : public QEvent {
 public:
  DeliveryEvent(int delivery_kind, int delivery_id)
      : QEvent(kDeliveryEventType), kind(delivery_kind), id(delivery_id) {}
  int kind;
  int id;
};

QtEventLoop::QtEventLoop() {
  InstallCloseDownSignals();
  if (CloseDownSignalDescriptor() >= 0) {
    signal_notifier_ = std::make_unique<QSocketNotifier>(
        CloseDownSignalDescriptor(), QSocketNotifier::Read);
    QObject::connect(signal_notifier_.get(), &QSocketNotifier::activated, this,
                     [this] { OnSignalPipe(); });
  }
}

QtEventLoop::~QtEventLoop() {
  SetTimer(0);
  StopIdleTick();
}

void QtEventLoop::Run(Handler& handler) {
  handler_ = &handler;
  closing_ = false;
  Post({Kind::kOpen, 0});
  // A signal that came during start-up: the run opens and closes down
  // before its first command.
  if (CloseDownRequested()) RequestCloseDown();
  loop_.exec();
  SetTimer(0);
  StopIdleTick();
  handler_ = nullptr;
  // The close-down has been taken; the next run starts afresh.
  close_down_requested_ = false;
  ForgetCloseDownSignals();
}

void QtEventLoop::SetTimer(int hundredths) {
  if (timer_id_ != 0) killTimer(timer_id_);
  timer_id_ = 0;
  period_ = hundredths > 0 && !closing_ ? hundredths : 0;
  if (period_ > 0) timer_id_ = startTimer(period_ * 10, Qt::PreciseTimer);
}

void QtEventLoop::TickWhenIdle() {
  if (idle_tick_id_ == 0 && !closing_) idle_tick_id_ = startTimer(0);
}

void QtEventLoop::StopIdleTick() {
  if (idle_tick_id_ != 0) killTimer(idle_tick_id_);
  idle_tick_id_ = 0;
}

void QtEventLoop::PostEvent(int id) { Post({Kind::kPosted, id}); }

void QtEventLoop::PostButtonPress() { Post({Kind::kButton, 0}); }

void QtEventLoop::RequestClose() {
  closing_ = true;
  SetTimer(0);
  StopIdleTick();
  held_.clear();
  loop_.exit();
}

void QtEventLoop::Hold() { ++hold_depth_; }

void QtEventLoop::Release() {
  if (hold_depth_ == 0 || --hold_depth_ > 0) return;
  std::deque<Delivery> waiting;
  waiting.swap(held_);
  for (const Delivery& d : waiting) Post(d);
}

void QtEventLoop::Post(Delivery delivery) {
  QCoreApplication::postEvent(
      this, new DeliveryEvent(static_cast<int>(delivery.kind), delivery.id));
}

bool QtEventLoop::event(QEvent* event) {
  if (event->type() != kDeliveryEventType) return QObject::event(event);
  auto* d = static_cast<DeliveryEvent*>(event);
  Delivery delivery{static_cast<Kind>(d->kind), d->id};
  if (closing_ || handler_ == nullptr) return true;
  if (hold_depth_ > 0) {
    held_.push_back(delivery);
    return true;
  }
  Deliver(delivery);
  return true;
}

void QtEventLoop::Deliver(const Delivery& delivery) {
  switch (delivery.kind) {
    case Kind::kOpen:
      handler_->OnOpen();
      break;
    case Kind::kPosted:
      handler_->OnPostedEvent(delivery.id);
      break;
    case Kind::kButton:
      handler_->OnButton();
      break;
    case Kind::kSessionEnd:
      handler_->OnSessionEnd();
      break;
  }
}

void QtEventLoop::timerEvent(QTimerEvent* event) {
  if (event->timerId() == idle_tick_id_) {
    StopIdleTick();
  } else if (event->timerId() != timer_id_) {
    return;
  }
  if (closing_ || hold_depth_ > 0 || handler_ == nullptr) return;
  handler_->OnTimerTick();
}

void QtEventLoop::OnSignalPipe() {
  char buffer[64];
  while (read(CloseDownSignalDescriptor(), buffer, sizeof buffer) > 0) {
  }
  RequestCloseDown();
}

void QtEventLoop::RequestCloseDown() {
  close_down_requested_ = true;
  if (close_down_listener_) close_down_listener_();
  Post({Kind::kSessionEnd, 0});
}

bool QtEventLoop::CloseDownRequested() const {
  return close_down_requested_ || CloseDownSignalled();
}

void QtEventLoop::SetCloseDownListener(std::function<void()> listener) {
  close_down_listener_ = std::move(listener);
}

}  // namespace korvo
