// Which status view a run gets: a window where there is a display, a
// terminal view where standard error is a terminal, else none.
#ifndef KORVO_PLATFORM_QT_VIEW_CHOICE_H_
#define KORVO_PLATFORM_QT_VIEW_CHOICE_H_

#include <string>
#include <vector>

namespace korvo {

enum class ViewKind { kWindow, kTerminal, kNone };

// What the choice depends on.
struct ViewEnvironment {
  std::string forced;     // KORVO_VIEW: "window", "terminal", "none" or other
  bool display = false;   // DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set
  bool terminal = false;  // standard error is a terminal
};

// Reads the environment variables and tests standard error. An empty
// variable counts as unset.
ViewEnvironment ReadViewEnvironment();

// Returns the views to try in order, best first; the last is always kNone.
// KORVO_VIEW=window|terminal|none puts that view first (a window that
// cannot open falls back to the terminal where there is one); any other
// value is ignored.
std::vector<ViewKind> ViewChoices(const ViewEnvironment& environment);

// Returns true when the window module loads (platform/qt/window_module.h)
// and the window system can be opened. Tested in a child process, because
// Qt ends the process that fails to open it. Must be called before any Qt
// application object exists.
bool CanOpenWindowSystem();

// Returns the first of `choices` that can be opened.
ViewKind ChooseView(const std::vector<ViewKind>& choices);

}  // namespace korvo

#endif  // KORVO_PLATFORM_QT_VIEW_CHOICE_H_
