// QuietFlasher "check" | "update" [N]
//
// Prints its progress and, as its last line, "result=0x%08X" with the 32-bit
// result; the exit status carries what 8 bits can (see ExitStatusFor).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "QuietFlasher/FirmwareImage.h"
#include "QuietFlasher/FlasherConsole.h"
#include "QuietFlasher/TouchFrameFlasher.h"
#include "platform/clock/sleeper.h"
#include "platform/hid/hid_bus.h"
#include "platform/process/result_line.h"

int main(int argc, char* argv[]) {
  // The launcher reads the lines through a pipe as they come.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QCoreApplication application(argc, argv);
  quietflasher::RegisterFirmwareImages();

  const std::vector<std::string> arguments(argv, argv + argc);
  quietflasher::FlasherConsole console(std::cout);
  const auto bus = platform::hid::GetHidBus();
  quietflasher::TouchFrameFlasher flasher({*bus, platform::clock::SystemSleeper(), console,
                                           quietflasher::FirmwareImagesAreStandIns()});
  const std::int32_t result = flasher.RunProgram(arguments);
  std::cout.flush();
  platform::process::PrintResultLine(result);
  return quietflasher::ExitStatusFor(result);
}
