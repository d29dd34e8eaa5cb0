// The flasher's transfer to a simulated frame that answers at once: a
// 104,000-byte image is 1,825 block exchanges (report out, acknowledgement
// back). Reported as exchanges per second (aim: 20,000 or more, so the frame's
// own 200 ms acknowledgement budget is all that matters), beside the bare
// write-and-read of one report on the same simulated bus as the reference,
// and the image checksum over the largest image (0xFFFFF bytes).
// Run: build/bin/flasher_transfer_bench
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "QuietFlasher/FirmwareImage.h"
#include "QuietFlasher/FlasherConsole.h"
#include "QuietFlasher/FramePackets.h"
#include "QuietFlasher/TouchFrameFlasher.h"
#include "platform/hid/sim_hid_bus.h"
#include "platform/hid/sim_touch_frame.h"

namespace {

class NoWait : public platform::clock::Sleeper {
 public:
  void Sleep(std::chrono::milliseconds) override {}
  std::chrono::milliseconds Scaled(std::chrono::milliseconds d) const override { return d; }
};

// A frame in DFU mode on its own bus, and an open handle to it.
struct DfuFrame {
  platform::hid::SimHidBus bus;
  std::shared_ptr<platform::hid::SimTouchFrame> frame;
  std::unique_ptr<platform::hid::HidDevice> device;

  DfuFrame() {
    platform::hid::SimFrameState state;
    state.productId = platform::hid::kSimFrameDfuProductId;
    state.usage = platform::hid::kSimFrameDfuUsage;
    frame = platform::hid::SimTouchFrame::Plug(bus, state);
    device = bus.Open(bus.Enumerate(0, 0).at(0).path, nullptr);
  }
};

// Reference: one 65-byte report out and its 64-byte answer back.
void BM_BusExchange(benchmark::State& state) {
  DfuFrame dfu;
  const std::uint8_t data[57] = {};
  const quietflasher::Packet request = quietflasher::RequestPacket(1);
  std::uint8_t reply[64];
  dfu.device->Write(request.data(), request.size());
  dfu.device->Read(reply, sizeof(reply), 200);
  const quietflasher::Packet packet = quietflasher::DataPacket(0, data, 57);
  for (auto _ : state) {
    dfu.device->Write(packet.data(), packet.size());
    benchmark::DoNotOptimize(dfu.device->Read(reply, sizeof(reply), 200));
  }
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusExchange);

void BM_Transfer104000(benchmark::State& state) {
  std::vector<std::uint8_t> image(104000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 131 + 7);
  NoWait sleeper;
  std::ostringstream sink;
  quietflasher::FlasherConsole console(sink, [] { return std::string(); });
  DfuFrame dfu;
  std::int64_t exchanges = 0;
  for (auto _ : state) {
    if (!quietflasher::SendImage(*dfu.device, image, sleeper, console)) {
      state.SkipWithError("transfer failed");
      break;
    }
    exchanges += quietflasher::BlockCount(image.size()) + 2;
    sink.str("");
  }
  state.counters["exchanges_per_s"] =
      benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Transfer104000)->Unit(benchmark::kMillisecond);

void BM_ChecksumLargestImage(benchmark::State& state) {
  std::vector<std::uint8_t> image(quietflasher::kMaxImageBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 17 + 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(quietflasher::ImageChecksum(image.data(), image.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_ChecksumLargestImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
