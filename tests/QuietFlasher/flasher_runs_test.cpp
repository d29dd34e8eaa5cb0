#include <gtest/gtest.h>

#include <functional>

#include <QFile>

#include "QuietFlasher/FirmwareImage.h"
#include "QuietFlasher/TouchFrameFlasher.h"
#include "tests/QuietFlasher/flasher_test_support.h"

namespace {

using flashertest::CountPackets;
using flashertest::FlasherRig;
using platform::hid::SimTouchFrame;

// Packet prefix counted in a frame's written data to tell how many to-DFU requests it received.
const std::string kToDfu = "\x55\xDF\xFF";
const std::string kModelQuery = "\x55\xC1\xFF";

// A bus that is not the simulation: it hands the simulated devices on, so the
// flasher sees a frame as it would on the hidapi bus.
class ForwardingBus : public platform::hid::HidBus {
 public:
  // Holds the rig's bus by reference, so the rig must outlive it; being a type other than the
  // simulation, it makes the flasher treat the bus as real, which
  // StandInImagesAreRefusedOnARealBus relies on.
  explicit ForwardingBus(platform::hid::HidBus& inner) : inner_(inner) {}
  std::vector<platform::hid::HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override {
    return inner_.Enumerate(vendorId, productId);
  }
  std::unique_ptr<platform::hid::HidDevice> Open(const std::string& path, std::string* error) override {
    return inner_.Open(path, error);
  }
  // Returns no hotplug watch rather than forwarding to the inner bus.
  std::unique_ptr<platform::hid::HotplugWatch> WatchHotplug(platform::hid::HotplugCallback) override {
    return nullptr;
  }

 private:
  platform::hid::HidBus& inner_;
};

// Builds an expected wait list from times copies of unit with between inserted only between
// copies; for example Repeat({550, 100}, 2, 1000) gives {550, 100, 1000, 550, 100}.
std::vector<int> Repeat(std::vector<int> unit, int times, int between) {
  std::vector<int> waits;
  for (int i = 0; i < times; ++i) {
    if (i > 0) waits.push_back(between);
    waits.insert(waits.end(), unit.begin(), unit.end());
  }
  return waits;
}

// Reads a file whole, Qt resource paths included; an unreadable file gives an empty string, which
// the caller's size assertion then rejects.
std::string Resource(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// One row of the table test; setup returns the frame whose packets are to be inspected, or nullptr
// when there is none to check.
struct RunCase {
  std::string name;
  std::function<std::shared_ptr<SimTouchFrame>(FlasherRig&)> setup;
  std::vector<std::string> arguments;
  std::int32_t result;
  std::vector<std::string> lines;  // each stands in the output, in this order
  std::vector<int> waits;          // exactly these, when given
  int toDfuPackets = -1;           // when not -1
  // Expected "main2:" lines besides the one an update's follow-up check adds; for "update at
  // 0x6541" that is 1 + 1 = 2.
  int retriedRuns = 1;             // runs of the routine for the result
};

// Checks that wanted is a subsequence of output: each line is searched from just after the
// previous match, and the first line not found ends the check so the lines after it are not
// reported as well.
void ExpectLinesInOrder(const std::vector<std::string>& output, const std::vector<std::string>& wanted,
                        const std::string& name) {
  std::size_t at = 0;
  for (const auto& line : wanted) {
    while (at < output.size() && output[at] != line) ++at;
    EXPECT_LT(at, output.size()) << name << ": missing (in order) \"" << line << "\"";
    if (at == output.size()) return;
    ++at;
  }
}

TEST(FlasherRuns, ResultLinesPacketsAndWaitsOfEachSituation) {
  const std::vector<int> updateWaits = {550, 100, 100, 1000, 550, 100, 100, 550};
  // Values after the lines follow RunCase's field order: waits, toDfuPackets, retriedRuns;
  // "unsupported model" thus expects ten cycles of 550 then ten 100 waits with 1000 between
  // cycles, no to-DFU packet and ten runs.
  const std::vector<RunCase> cases = {
      {"no frame", [](FlasherRig&) { return nullptr; }, {"check", "3"}, -1,
       {"12:00:00 - retry=3", "12:00:00 - device not found, return: -1"}, {1000, 1000, 1000}, 0},
      {"listed vendor without a listed usage",
       [](FlasherRig& rig) {
         rig.PlugPlain(0x1FF7, 0x01);
         return nullptr;
       },
       {"check", "2"}, 0x1FF70000, {"12:00:00 - device-1ff7 found, return: 0x1ff70000"}, {1000, 1000}, 0},
      {"unsupported model",
       [](FlasherRig& rig) { return rig.PlugFrame("KV_Q9X_99_Z+001", 0x6534); },
       {"check"}, 0x28E10003,
       {"Opened in application mode", "It's the 9 time(s) to try to get model desc string",
        "The model desc string=KV_Q9X_99_Z",
        "12:00:00 - device-28e1 found, not supported model, return: 28e10003"},
       Repeat({550, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 10, 1000), 0, 10},
      {"check at 0x6534", [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_86_A+000", 0x6534); },
       {"check"}, 0x28E16534,
       {"main1: argc=2, argv=QuietFlasher,check,", "main2: argc=2, argv=QuietFlasher,check,",
        "Upgrade new over", "12:00:00 - retry=1", "Opened in application mode",
        "It's the 0 time(s) to try to get model desc string", "The model desc string=KV_Q7T_86_A",
        "12:00:00 - device-28e1 found, < 6541, return: 28e16534"},
       {550}, 0},
      {"check at release 0", [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_65_A", 0); },
       {"check", "1"}, 0x28E10000, {"12:00:00 - device-28e1 found, < 6541, return: 28e10000"}, {550}, 0},
      {"update at 0x6541", [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_70_A", 0x6541); },
       {"update"}, 0x28E16541,
       {"12:00:00 - device-28e1 found, >= 6541, return: 28e16541",
        "main2: argc=2, argv=QuietFlasher,check,",
        "12:00:00 - device-28e1 found, >= 6541, return: 28e16541"},
       {550, 550}, 0},
      {"update of the model without an image",
       [](FlasherRig& rig) { return rig.PlugFrame("DBG_Q7T_55+1", 0x6534); },
       {"update", "5"}, 0x28E10006,
       {"12:00:00 - device-28e1 found, < 6541, ready to upgrade", "Load file Failure!",
        "12:00:00 - firmware file(:/bin/DBG_Q7T_55_V6.5.41(20170826).bin) error, return: 0x28e10006"},
       {550, 550}, 0},
      {"frame that never switches",
       [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_75_A", 0x6534, "never-dfu"); },
       {"update", "2"}, 0x28E10005,
       {"to-dfu command send ok", "retry2=2",
        "open succeeded but not in dfu mode, will close & try again...",
        "open succeeded but not in dfu mode, will close & try again...",
        "12:00:00 - timeout error, return: 0x28e10005"},
       {550, 100, 100, 1000, 550, 1000, 550, 1000, 550}, 3},
      {"wrong acknowledgement", [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_55_A", 0x6534, "wrong-ack:5"); },
       {"update", "2"}, 0x28E10004,
       {"Update firmware Failed!!", "12:00:00 - comm error, return: 0x28e10004"}, {}, -1, 10},
      {"missing acknowledgement", [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_55_A", 0x6534, "no-ack:0"); },
       {"update", "2"}, 0x28E10004, {"12:00:00 - comm error, return: 0x28e10004"}, {}, -1, 10},
      {"image refused", [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_55_A", 0x6534, "reject-end"); },
       {"update", "2"}, 0x28E10004, {"Upgrade percentage:100%", "Update firmware Failed!!"}, {}, -1, 10},
      {"short write", [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_80_A", 0x6534, "short-write:3"); },
       {"update", "2"}, 0x28E10004, {"12:00:00 - comm error, return: 0x28e10004"}, {}, -1, 10},
      {"frame that cannot be opened",
       [](FlasherRig& rig) { return rig.PlugFrame("KV_Q7T_80_A", 0x6534, "open-fails"); },
       {"check", "2"}, -1,
       {"Open device failed", "  reason: Permission denied (the simulated frame refuses to be opened)",
        "Open device failed", "12:00:00 - device not found, return: -1"},
       {550, 1000, 550, 1000}, 0},
      {"frame that stays in DFU mode",
       [](FlasherRig& rig) {
         // Already in DFU mode with the stuck-dfu fault; release 0x0102 prints as "DFU
         // Version:1.02", and the waits are five cycles of 550, 100, 100, 1000 before a last 550.
         platform::hid::SimFrameState state;
         state.productId = 0xDF11;
         state.usage = 0xDF;
         state.release = 0x0102;
         state.fault = "stuck-dfu";
         return SimTouchFrame::Plug(*rig.bus, state);
       },
       {"check"}, 0x28E10007,
       {"opened in DFU mode", "DFU Version:1.02", "device found in DFU mode, resetting it to application mode",
        "12:00:00 - device stays in DFU mode, return: 0x28e10007"},
       {550, 100, 100, 1000, 550, 100, 100, 1000, 550, 100, 100, 1000, 550, 100, 100, 1000, 550, 100,
        100, 1000, 550},
       0},
      {"frame left in DFU mode comes back",
       [](FlasherRig& rig) {
         // With no fault and applicationRelease 0x6534, one reset brings the frame back in
         // application mode, so the check returns that release as 0x28E16534.
         platform::hid::SimFrameState state;
         state.productId = 0xDF11;
         state.usage = 0xDF;
         state.release = 0x0102;
         state.applicationRelease = 0x6534;
         return SimTouchFrame::Plug(*rig.bus, state);
       },
       {"check"}, 0x28E16534,
       {"opened in DFU mode", "device found in DFU mode, resetting it to application mode",
        "Opened in application mode", "12:00:00 - device-28e1 found, < 6541, return: 28e16534"},
       {550, 100, 100, 1000, 550}, 0},
  };
  // Each case gets a fresh rig; the frame is held so its written packets can still be inspected
  // after Run.
  for (const auto& c : cases) {
    FlasherRig rig;
    auto frame = c.setup(rig);
    EXPECT_EQ(rig.Run(c.arguments), c.result) << c.name;
    ExpectLinesInOrder(rig.Lines(), c.lines, c.name);
    if (!c.waits.empty()) {
      EXPECT_EQ(rig.sleeper.Waits(), c.waits) << c.name;
    }
    // An update run is followed by a check run, which prints a "main2:" line of its own.
    const bool update = c.arguments[0] == "update";
    EXPECT_EQ(rig.Count("main2:"), c.retriedRuns + (update ? 1 : 0)) << c.name;
    if (frame) {
      if (c.toDfuPackets >= 0) {
        EXPECT_EQ(CountPackets(frame->Written(), kToDfu), c.toDfuPackets) << c.name;
      }
      // Only the success code 0x28E10000 may leave an image accepted by the frame.
      if (c.result != 0x28E10000) {
        EXPECT_TRUE(frame->AcceptedImage().empty()) << c.name;
      }
    }
    // Every output character must be printable ASCII, 0x20 to 0x7E.
    for (const auto& line : rig.Lines()) {
      for (const char ch : line) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << c.name << ": " << line;
    }
  }
}

TEST(FlasherRuns, UpdateWritesExactlyTheEmbeddedImageOfEachModel) {
  // Done before Resource reads the image paths below.
  quietflasher::RegisterFirmwareImages();
  for (const std::string model :
       {"KV_Q7T_55_A", "KV_Q7T_65_A", "KV_Q7T_70_A", "KV_Q7T_75_A", "KV_Q7T_80_A", "KV_Q7T_86_A"}) {
    FlasherRig rig;
    // The desc string before "+" names the model, and 0x6534 is below 6541, so the update
    // proceeds.
    auto frame = rig.PlugFrame(model + "+123", 0x6534);
    EXPECT_EQ(rig.Run({"update", "3"}), 0x28E10000) << model;
    const std::string embedded = Resource(quietflasher::ImagePathFor(model));
    // Keeps an empty or unreadable resource from making the byte comparison pass trivially.
    ASSERT_GE(embedded.size(), 100000u) << model;
    const auto received = frame->AcceptedImage();
    EXPECT_TRUE(std::string(received.begin(), received.end()) == embedded) << model;
    // Image data goes 57 bytes per DAT. packet, rounded up; a 100000-byte image takes (100000 +
    // 56) / 57 = 1755 packets.
    EXPECT_EQ(CountPackets(frame->Written(), "DAT."), static_cast<int>((embedded.size() + 56) / 57));
    // The first RESET re-enumerates the frame: the other two reach no device.
    EXPECT_EQ(CountPackets(frame->Written(), "RESET.."), 1);
    // After a successful update the simulated frame reports the image's version, 0x6541.
    EXPECT_EQ(frame->State().release, 0x6541);
    EXPECT_EQ(rig.sleeper.Waits(), (std::vector<int>{550, 100, 100, 1000, 550, 100, 100, 550}));
    ExpectLinesInOrder(rig.Lines(),
                       {"12:00:00 - device-28e1 found, < 6541, ready to upgrade", "Load file SUCCESS!",
                        " bin file version:6541", "12:00:00 - firmware ok, device is resetting to DFU Mode",
                        "to-dfu command send ok", "retry2=3", "opened in DFU mode", "DFU Version:1.02",
                        "open succeeded && in dfu mode", "12:00:00 - device is found in DFU mode, upgrading...",
                        "Upgrade percentage:0%", "Upgrade percentage:100%", "Update firmware Succeeded!!",
                        "12:00:00 - upgrade successfully, return: 0x28e10000",
                        "main2: argc=3, argv=QuietFlasher,check,3,",
                        "12:00:00 - device-28e1 found, >= 6541, return: 28e16541"},
                       model);
  }
}

TEST(FlasherRuns, TheFollowUpCheckAfterAStuckFrameGivesUpButKeepsTheUpdatesResult) {
  FlasherRig rig;
  auto frame = rig.PlugFrame("KV_Q7T_86_A", 0x6534, "stuck-dfu");
  // The update itself succeeds; the follow-up check ends in 0x28e10007 and is logged once without
  // changing the run's result.
  EXPECT_EQ(rig.Run({"update", "2"}), 0x28E10000);
  EXPECT_EQ(rig.Count("device stays in DFU mode, return: 0x28e10007"), 1);
  // Counted as 3 + 5 * 3 = 18: with the frame staying present, all three of the update's RESET
  // packets reach it, and the check's resets add three each.
  EXPECT_EQ(CountPackets(frame->Written(), "RESET.."), 3 + 5 * 3);
}

TEST(FlasherRuns, StandInImagesAreRefusedOnARealBus) {
  FlasherRig rig;
  auto frame = rig.PlugFrame("KV_Q7T_86_A", 0x6534);
  ForwardingBus realLooking(*rig.bus);
  EXPECT_EQ(rig.Run({"update", "2"}, true, &realLooking), 0x28E10006);
  EXPECT_EQ(CountPackets(frame->Written(), kToDfu), 0);
  EXPECT_EQ(rig.Count("firmware file(:/bin/KV_Q7T_86_A_V6.5.41(20170826).bin) error, return: 0x28e10006"), 1);
  EXPECT_EQ(rig.Count("was made by the build"), 1);
  // Real images (the build's option) go to any bus.
  FlasherRig other;
  auto second = other.PlugFrame("KV_Q7T_86_A", 0x6534);
  ForwardingBus alsoReal(*other.bus);
  EXPECT_EQ(other.Run({"update", "2"}, false, &alsoReal), 0x28E10000);
}

TEST(FlasherArguments, WrongArgumentsEndAtOnce) {
  // Each is malformed: no command, too many arguments, a command in the wrong case, a count with
  // trailing characters, beyond 32 bits, negative, empty, or one past 2147483647.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"check", "1", "2"}, {"Check"}, {"UPDATE"}, {"update", "1x"}, {"update", "99999999999"},
      {"update", "-1"}, {"update", ""}, {"check", "2147483648"}};
  for (const auto& arguments : wrong) {
    FlasherRig rig;
    rig.PlugFrame("KV_Q7T_86_A", 0x6534);
    EXPECT_EQ(rig.Run(arguments), -2) << arguments.size();
    // An update logs the argument error twice, any other run once.
    EXPECT_EQ(rig.Count("12:00:00 - arg error, return:-2"), arguments.size() > 0 && arguments[0] == "update" ? 2 : 1);
    EXPECT_TRUE(rig.sleeper.Waits().empty());
  }
  FlasherRig rig;
  auto frame = rig.PlugFrame("KV_Q7T_86_A", 0x6534);
  // A count of 0 is accepted but makes no try: -1, with no wait and nothing written to the frame.
  EXPECT_EQ(rig.Run({"check", "0"}), -1);
  EXPECT_TRUE(rig.sleeper.Waits().empty());
  EXPECT_TRUE(frame->Written().empty());
  // 2147483647 is the largest count accepted, and it finds the frame.
  EXPECT_EQ(rig.Run({"check", "2147483647"}), 0x28E16534);
}

TEST(FlasherExit, StatusCarriesWhatEightBitsCan) {
  // Release codes 0x28E1xxxx map to 0, error codes keep their low digit 3 to 7, vendor 0x1FF7 gets
  // 8, and negative results keep their low byte: -1 becomes 255, -2 becomes 254.
  const std::pair<std::int32_t, int> cases[] = {
      {0x28E10000, 0}, {0x28E16534, 0}, {0x28E16541, 0}, {0x28E10003, 3}, {0x28E10004, 4},
      {0x28E10005, 5}, {0x28E10006, 6}, {0x28E10007, 7}, {0x1FF70000, 8}, {-1, 255}, {-2, 254}};
  for (const auto& [result, status] : cases) EXPECT_EQ(quietflasher::ExitStatusFor(result), status) << result;
}

}  // namespace
