// The one test main. Suites that run the real event loop get a
// QCoreApplication for the whole run; built with KORVO_TEST_WIDGETS, a
// QApplication on the offscreen platform, which draws real widgets without
// any display.
#include <gtest/gtest.h>

#ifdef KORVO_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

namespace {

// The offscreen platform warns about what it cannot do; the tests do not
// need to hear it.
void SilenceQt(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef KORVO_TEST_WIDGETS
  qInstallMessageHandler(SilenceQt);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
#else
  (void)SilenceQt;
  QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
