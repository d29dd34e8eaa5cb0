// main() of the window tests: the widgets need a QApplication, created on the
// offscreen platform; the log goes to a folder of the test's own, and so do
// the settings (APPDATA).
#include <stdlib.h>

#include <memory>

#include <QApplication>
#include <gtest/gtest.h>

#include "platform/log/logging.h"
#include "tests/support/child_process.h"

int main(int argc, char* argv[]) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  auto folder = std::make_unique<testsupport::TempFolder>();
  setenv("APPDATA", folder->path().c_str(), 1);
  InitLogger("window_test", folder->path() + "/logs", 4096, 10);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  platform::log::ShutdownLogger();
  return result;
}
