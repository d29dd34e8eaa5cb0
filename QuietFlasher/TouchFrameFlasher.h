// The flasher: finds the touch frame among the HID devices, reads its model
// and release and, asked to update an older release, switches it into DFU
// mode and writes the compiled-in image of its model.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QuietFlasher/FirmwareImage.h"
#include "QuietFlasher/FlasherConsole.h"
#include "platform/clock/sleeper.h"
#include "platform/hid/hid_bus.h"

namespace quietflasher {

// Results (the program's 32-bit exit code).
constexpr std::int32_t kResultFrame = 0x28E10000;  // ORed with the release on a read
constexpr std::int32_t kResultNotSupported = 0x28E10003;
constexpr std::int32_t kResultTransferError = 0x28E10004;
constexpr std::int32_t kResultDfuTimeOut = 0x28E10005;
constexpr std::int32_t kResultImageError = 0x28E10006;
constexpr std::int32_t kResultStaysInDfu = 0x28E10007;
constexpr std::int32_t kResultVendorWithoutUsage = 0x1FF70000;
constexpr std::int32_t kResultNotFound = -1;
constexpr std::int32_t kResultBadArguments = -2;

constexpr std::uint16_t kDfuProductId = 0xDF11;
constexpr std::uint16_t kCurrentRelease = 0x6541;

extern const std::vector<std::uint16_t> kVendorIds;
extern const std::vector<std::uint16_t> kUsages;
extern const std::vector<std::string> kSupportedModels;

// The 8-bit exit status that stands for a result; the result line carries
// all 32 bits.
int ExitStatusFor(std::int32_t result);

// Writes an image to a frame in DFU mode: REQ, the 57-byte blocks, END with
// the checksum, each acknowledged in turn. Prints the percentage lines; true
// when END was acknowledged.
bool SendImage(platform::hid::HidDevice& device, const std::vector<std::uint8_t>& image,
               platform::clock::Sleeper& sleeper, FlasherConsole& console);

struct FlasherEnvironment {
  platform::hid::HidBus& bus;
  platform::clock::Sleeper& sleeper;
  FlasherConsole& console;
  // Stand-in images are written only to simulated frames.
  bool standInImages = false;
};

class TouchFrameFlasher {
 public:
  explicit TouchFrameFlasher(FlasherEnvironment environment);

  // The program: argv[0] is the program's name. Runs the routine up to 10
  // times and, after an "update", once more as "check".
  std::int32_t RunProgram(const std::vector<std::string>& argv);

  // One run of the flashing routine.
  std::int32_t RunRoutine(const std::vector<std::string>& argv);

 private:
  struct DeviceContext;

  bool OpenStep(DeviceContext& context);
  void IdentifyApplicationMode(DeviceContext& context);
  void ReadDfuInformation(DeviceContext& context);
  // Detection of the routine's steps 5 and 6; the result when it ends the run.
  std::optional<std::int32_t> Detect(DeviceContext& context, int attempts);
  bool Transfer(DeviceContext& context);
  void SendToDfu(DeviceContext& context);
  void SendReset(DeviceContext& context);
  void Close(DeviceContext& context);
  void PrintArguments(const char* label, const std::vector<std::string>& argv);
  bool StandInRefused() const;

  FlasherEnvironment env_;
};

}  // namespace quietflasher
