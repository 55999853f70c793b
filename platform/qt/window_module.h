// The status window's share of the program, built as a module of its own
// (korvo-window.so) and loaded only by a run that tries a window: a run
// without one never loads the window system's libraries, which would cost
// every run more start-up time than all the rest of the program.
#ifndef KORVO_PLATFORM_QT_WINDOW_MODULE_H_
#define KORVO_PLATFORM_QT_WINDOW_MODULE_H_

#include <functional>

class QCoreApplication;

namespace korvo {

class EventLoop;
class StatusView;

// What the module provides. The objects it makes are deleted through their
// base classes; the module stays loaded for the life of the process.
struct WindowModule {
  // Opens the window system and returns. Where it cannot be opened, Qt ends
  // the process instead: for a child process that tests it.
  void (*open_window_system)();
  // Returns a new application object that can show windows (`argc` and
  // `argv` must outlive it). It does not quit when its last window closes,
  // and its windows carry the program's icon.
  QCoreApplication* (*make_application)(int& argc, char** argv);
  // Returns the status window, built hidden, posting its button presses and
  // close requests to `loop`. Where the platform draws where nobody looks
  // (offscreen), the window never waits. Requires make_application's object.
  StatusView* (*make_view)(EventLoop* loop);
  // Calls `on_end` when the desktop session ends. `app` is
  // make_application's object.
  void (*watch_session_end)(QCoreApplication* app,
                            std::function<void()> on_end);
};

// The one symbol the module exports: a function without arguments that
// returns its WindowModule.
inline constexpr char kWindowModuleEntry[] = "korvo_window_module";
inline constexpr char kWindowModuleFile[] = "korvo-window.so";

// Loads the module on the first call: from the program's own folder (a
// build tree), else from the folder it is installed in, relative to the
// program. Returns the module, or null when it cannot be loaded; then no
// window can open. Later calls return the first call's answer.
const WindowModule* LoadWindowModule();

}  // namespace korvo

#endif  // KORVO_PLATFORM_QT_WINDOW_MODULE_H_
