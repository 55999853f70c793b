// The entry of korvo-window.so: the window view and the application object
// it needs, behind the table of platform/qt/window_module.h.
#include "platform/qt/window_module.h"

#include <QApplication>
#include <QGuiApplication>
#include <memory>
#include <utility>

#include "platform/qt/program_icon.h"
#include "platform/qt/qt_status_view.h"

namespace korvo {

namespace {

void OpenWindowSystem() {
  int argc = 1;
  char name[] = "korvo";
  char* argv[] = {name, nullptr};
  QGuiApplication probe(argc, argv);
}

QCoreApplication* MakeApplication(int& argc, char** argv) {
  auto* app = new QApplication(argc, argv);
  // A message box closed while the status window is hidden must not end
  // the run: the run ends only through its own loop.
  app->setQuitOnLastWindowClosed(false);
  app->setWindowIcon(ProgramIcon());
  return app;
}

StatusView* MakeView(EventLoop* loop) {
  // A platform that draws where nobody looks is no display to wait on.
  return new QtStatusView(
      loop,
      PlatformShowsAPerson(QGuiApplication::platformName().toStdString()));
}

void WatchSessionEnd(QCoreApplication* app, std::function<void()> on_end) {
  auto* gui = qobject_cast<QGuiApplication*>(app);
  if (gui == nullptr) return;
  QObject::connect(gui, &QGuiApplication::commitDataRequest, gui,
                   [on_end = std::move(on_end)] { on_end(); });
}

constexpr WindowModule kModule = {OpenWindowSystem, MakeApplication, MakeView,
                                  WatchSessionEnd};

}  // namespace

}  // namespace korvo

extern "C" __attribute__((visibility("default"))) const korvo::WindowModule*
korvo_window_module() {
  return &korvo::kModule;
}
