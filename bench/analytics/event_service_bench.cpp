// Time of one usage-event handler call while the analytics endpoint answers at
// once, and while it answers only after 2 s: posting must not wait for the
// network, so the two should be alike. Run: build/bin/event_service_bench
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "analytics/DataCenterService.h"
#include "analytics/PindleReport.h"
#include "hub/MvpManager.h"
#include "tests/support/post_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double medianUs = 0;
  double maxUs = 0;
};

// Below the HTTP library's queue of 64, so no post is refused.
constexpr int kCalls = 48;

Timing TimeHandlerCalls(const std::string& appData, double delaySeconds) {
  testsupport::PostRecorderOptions options;
  options.delaySeconds = delaySeconds;
  testsupport::PostRecorder endpoint(options);
  if (!endpoint.started()) {
    std::fprintf(stderr, "the endpoint did not start\n");
    std::exit(1);
  }
  std::filesystem::create_directories(appData + "/Kovalo/TavixRecorder");
  std::ofstream(appData + "/Kovalo/TavixRecorder/TavixRecorder.ini", std::ios::trunc)
      << "[TavixRecorder]\nPindleServer=" << endpoint.Url() << "\n";

  auto hub = std::make_shared<MvpManager>();
  PindleReport report;
  DataCenterServiceOptions serviceOptions;
  serviceOptions.report = &report;
  serviceOptions.freeSpaceGB = [] { return 5.0; };
  DataCenterService service(hub, serviceOptions);
  service.Start();

  std::vector<double> micros;
  for (int i = 0; i < kCalls; ++i) {
    const auto start = Clock::now();
    service.OnMVPRecorderStart(mvp::any(TrayMenu));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros.back()};
}

}  // namespace

int main() {
  testsupport::TempFolder appData;
  setenv("APPDATA", appData.path().c_str(), 1);
  const Timing prompt = TimeHandlerCalls(appData.path(), 0);
  const Timing slow = TimeHandlerCalls(appData.path(), 2);
  std::printf("handler call, endpoint answers at once: median %.1f us, max %.1f us\n",
              prompt.medianUs, prompt.maxUs);
  std::printf("handler call, endpoint answers after 2 s: median %.1f us, max %.1f us\n",
              slow.medianUs, slow.maxUs);
  std::printf("ratio slow/prompt: median %.2f, max %.2f\n", slow.medianUs / prompt.medianUs,
              slow.maxUs / prompt.maxUs);
  return 0;
}
