// The run loop's event source: a timer in hundredths of a second, posted
// events, the status window's button and close requests, delivered one at a
// time on the program's one thread.
#ifndef KORVO_PLATFORM_EVENT_LOOP_H_
#define KORVO_PLATFORM_EVENT_LOOP_H_

namespace korvo {

class EventLoop {
 public:
  // What the loop delivers. Each call returns before the next is made.
  class Handler {
   public:
    virtual ~Handler() = default;
    // The first event of every run.
    virtual void OnOpen() = 0;
    virtual void OnTimerTick() = 0;
    // An event posted with PostEvent.
    virtual void OnPostedEvent(int id) = 0;
    // The status window's button was pressed.
    virtual void OnButton() = 0;
    // The system announces a log-off or shut-down (SIGTERM, SIGHUP, SIGINT).
    virtual void OnSessionEnd() = 0;
  };

  virtual ~EventLoop() = default;

  // Runs the loop until a close request has been handled. The open event
  // comes first.
  virtual void Run(Handler& handler) = 0;

  // Sets the timer's period in hundredths of a second; 0 stops it.
  virtual void SetTimer(int hundredths) = 0;
  // Returns the period last set (0 when stopped).
  virtual int TimerPeriod() const = 0;

  // Asks for one timer tick as soon as no other event is waiting, ahead of
  // the timer's period, which goes on as set. Events posted or signalled
  // before that tick is due are delivered first. Calls made before the tick
  // comes bring one tick. The tick is dropped, as a timer tick is, if the
  // loop is held or closing when it comes. A loop that cannot tell when it is
  // idle leaves the tick to the timer.
  virtual void TickWhenIdle() {}

  // Queues event `id` for delivery through Handler::OnPostedEvent.
  virtual void PostEvent(int id) = 0;
  // Queues a press of the status window's button.
  virtual void PostButtonPress() = 0;

  // Ends the loop. No timer tick, posted event or button press is delivered
  // after this call.
  virtual void RequestClose() = 0;

  // While held (calls nest), nothing is delivered: posted events wait and
  // timer ticks are dropped. A modal message box holds the loop so that the
  // nested loop that shows it does not run commands.
  virtual void Hold() = 0;
  virtual void Release() = 0;

  // Returns true once a close-down has been asked for in this run (a
  // termination signal, the session ending), even before the loop has
  // delivered it. A command that runs long inside one event (an upload, an
  // archive call) looks here between its steps.
  virtual bool CloseDownRequested() const { return false; }
};

}  // namespace korvo

#endif  // KORVO_PLATFORM_EVENT_LOOP_H_
