// Test main for suites that need real widgets: a QApplication on the
// offscreen platform, which draws without any display.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

// The offscreen platform warns about what it cannot do; the tests do not
// need to hear it.
void SilenceQt(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(SilenceQt);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
