// main() of the launcher's tests: widgets on the offscreen platform, the
// simulated desktop with time shrunk a thousandfold (the dialog's 5 s close
// takes 5 ms), the log in a folder of the tests' own.
#include <stdlib.h>

#include <QApplication>
#include <gtest/gtest.h>

#include "tests/support/temporary_log.h"

int main(int argc, char* argv[]) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TAVIX_PLATFORM", "sim", 1);
  setenv("TAVIX_SIM_TIME_SCALE", "0.001", 1);
  setenv("TAVIX_SIM_PC_SN", "PC-SN-7", 1);
  testing::InitGoogleTest(&argc, argv);
  const testsupport::TemporaryLog log("VazuzuriDu41");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
