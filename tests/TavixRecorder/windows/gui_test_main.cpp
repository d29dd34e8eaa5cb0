// main() of the window tests: the widgets need a QApplication, created on the
// offscreen platform; the log goes to a folder of the test's own, and so do
// the settings (APPDATA).
#include <stdlib.h>

#include <QApplication>
#include <gtest/gtest.h>

#include "tests/support/machine_folders.h"
#include "tests/support/temporary_log.h"

int main(int argc, char* argv[]) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  const testsupport::SettingsFolders settings;
  const testsupport::TemporaryLog log("window_test");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
