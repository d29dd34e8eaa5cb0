// Frames per second and processor time per frame of the three X11 capture
// back ends at 1920 x 1080, on a still screen and on a screen that changes
// all the time; then the copy of a captured image into a frame, which makes
// its pixels opaque on the way, beside a plain row copy after a separate
// alpha pass. Run by hand:  capture_bench [seconds per run]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/KVDXGIScreenCapture.h"
#include "capture/KVDXScreenCapture.h"
#include "capture/KVGDIScreenCapture.h"
#include "platform/display/linux_x11_display.h"
#include "tests/platform/display/xvfb_server.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Joins whole seconds and microseconds into one value; for example tv_sec 2 and tv_usec 500000
// give 2.5.
double SecondsOf(const timeval& value) { return double(value.tv_sec) + double(value.tv_usec) / 1e6; }

// Sums user and system time of this whole process, so every thread is counted, including the
// painter thread that main runs while the screen is changing.
double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return SecondsOf(usage.ru_utime) + SecondsOf(usage.ru_stime);
}

// User and system time of another process, from /proc/<pid>/stat.
double ProcessCpuSeconds(pid_t pid) {
  // The whole stat line is read into one string; an unreadable file gives an empty string, which
  // has no ')' and so returns 0.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The last ')' is searched from the end because the command name in parentheses may itself hold
  // spaces or ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::vector<std::string> fields;
  std::string field;
  // Starting two past ')' skips it and the following space; running to size() inclusive pushes the
  // last field at the end. For "12 (x y) S 1 ...", fields[0] is "S".
  for (std::size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(stat[i]);
    }
  }
  // Fields after the command: state is [0], utime [11], stime [12].
  if (fields.size() < 13) return 0.0;
  // Clock ticks become seconds: with 100 ticks a second, utime 250 plus stime 50 give 3.0.
  return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// Any kind other than the two named strings falls through to KVGDIScreenCapture.
std::unique_ptr<KVWinScreenCapture> Make(const std::string& kind, const std::wstring& displayName) {
  std::unique_ptr<KVWinScreenCapture> capture;
  if (kind == "duplication") capture = std::make_unique<KVDXGIScreenCapture>();
  else if (kind == "front_buffer") capture = std::make_unique<KVDXScreenCapture>();
  else capture = std::make_unique<KVGDIScreenCapture>();
  // The display name, cursor flag and start time are set straight on the new object; Run calls
  // Init only after this.
  capture->_displayName = displayName;
  capture->_drawCursor = false;
  capture->_startMs = KVWinScreenCapture::SteadyClockMilliseconds();
  return capture;
}

// Totals of one timed run; failures of -1 marks a capture whose Init failed, which main reports
// and turns into exit status 1.
struct Result {
  long frames = 0;
  long failures = 0;
  double seconds = 0;
  double ownCpu = 0;
  double serverCpu = 0;
};

// Captures as fast as it can until the time is up, measuring wall time, this process's CPU and the
// X server's CPU over the same span.
Result Run(const std::string& kind, platform::display::X11DisplaySystem& system, pid_t server,
           double seconds) {
  auto capture = Make(kind, system.PrimaryDisplayName());
  Result result;
  if (!capture->Init(system.DesktopWindow(), platform::display::Rect{0, 0, kWidth, kHeight})) {
    result.failures = -1;
    return result;
  }
  // One buffer of width * height * 4 bytes (8,294,400 at 1920 x 1080) is reused by every frame, so
  // no allocation falls inside the timed loop.
  std::vector<std::uint8_t> buffer(std::size_t(kWidth) * kHeight * 4);
  // The CPU starting points are taken after Init, so setup is not counted.
  const double ownStart = OwnCpuSeconds();
  const double serverStart = ProcessCpuSeconds(server);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    CaptureFrame frame;
    frame.data = buffer.data();
    frame.capacity = static_cast<std::uint32_t>(buffer.size());
    if (capture->Capture(&frame)) ++result.frames;
    else ++result.failures;
  }
  // Elapsed time is measured again rather than taken from the requested seconds, since the last
  // Capture can end past the deadline.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.ownCpu = OwnCpuSeconds() - ownStart;
  result.serverCpu = ProcessCpuSeconds(server) - serverStart;
  // Release comes after the CPU readings, so its cost is not counted.
  capture->Release();
  return result;
}

// Reaches the capture's row copy.
struct FrameCopy : KVWinScreenCapture {
  using KVWinScreenCapture::CopyOpaqueRows;
};

// The reference: the alpha made opaque in the image first, then plain row
// copies into the frame.
void FillThenCopy(std::uint8_t* source, int pitch, std::uint8_t* destination, int width, int rows) {
  // First pass, in place on the source image: the top byte of each 32-bit pixel is set to 0xFF.
  for (int y = 0; y < rows; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(source + std::size_t(y) * pitch);
    for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
  }
  // Second pass: each row of width * 4 bytes is copied from the pitched image into the tightly
  // packed frame.
  for (int y = 0; y < rows; ++y) {
    std::memcpy(destination + std::size_t(y) * width * 4, source + std::size_t(y) * pitch,
                std::size_t(width) * 4);
  }
}

// Milliseconds per frame of both, in turns, so that both see the same machine.
void CompareFrameCopies(double seconds) {
  // Pitch equals width * 4 here, so both functions read the same layout.
  const int pitch = kWidth * 4;
  std::vector<std::uint8_t> image(std::size_t(pitch) * kHeight);
  // The reference's alpha pass writes into image itself, so from the first round on both copies
  // read an already opaque image.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4);
  double reference = 0;
  double merged = 0;
  long rounds = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // Timestamps a, b and c bracket the two methods back to back in the same round.
    const auto a = std::chrono::steady_clock::now();
    FillThenCopy(image.data(), pitch, frame.data(), kWidth, kHeight);
    const auto b = std::chrono::steady_clock::now();
    FrameCopy::CopyOpaqueRows(image.data(), pitch, frame.data(), kWidth, kHeight);
    const auto c = std::chrono::steady_clock::now();
    reference += std::chrono::duration<double, std::milli>(b - a).count();
    merged += std::chrono::duration<double, std::milli>(c - b).count();
    ++rounds;
  }
  // With zero or negative seconds the loop never runs; nothing is printed and no division by zero
  // happens.
  if (rounds == 0) return;
  std::printf("\nframe copy, %d x %d, %ld rounds:\n", kWidth, kHeight, rounds);
  std::printf("  alpha pass + row copy  %7.3f ms/frame\n", reference / double(rounds));
  // A ratio below 1 means the merged copy took less time than the reference.
  std::printf("  opaque row copy        %7.3f ms/frame  (%.2fx the reference)\n",
              merged / double(rounds), merged / reference);
}

}  // namespace

int main(int argc, char** argv) {
  // atof gives 0 for text that is not a number, and then every timed loop ends at once.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  testsupport::XvfbServer server(kWidth, kHeight);
  if (!server.started()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  int status = 0;
  {
    testsupport::XPainter painter(server.displayName());
    const auto cover = painter.CreateWindow(0, 0, kWidth, kHeight);
    // One full-screen window painted once gives the still screen its content.
    painter.Paint(cover, kWidth, kHeight, 1);
    auto system = std::make_shared<platform::display::X11DisplaySystem>(server.displayName());
    platform::display::InstallSystem(system);

    std::printf("%-13s %-9s %8s %9s %13s %16s %9s\n", "back end", "screen", "frames", "frames/s",
                "own CPU ms/f", "server CPU ms/f", "failures");
    for (const bool moving : {false, true}) {
      // A second client repaints a small square without pause, so that every
      // frame has damage to wait for.
      std::atomic<bool> paint{moving};
      std::thread painterThread;
      if (moving) {
        painterThread = std::thread([&] {
          testsupport::XPainter mover(server.displayName());
          // A 64 x 64 square at (600, 400), repainted with a new seed, then a 5 ms sleep.
          const auto square = mover.CreateWindow(600, 400, 64, 64);
          for (std::uint32_t seed = 0; paint; ++seed) {
            mover.Paint(square, 64, 64, seed);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        });
      }
      // The three back ends run one after another for the same seconds on the same screen state.
      for (const char* kind : {"duplication", "front_buffer", "gdi"}) {
        const Result result = Run(kind, *system, server.pid(), seconds);
        // A back end that could not start sets status 1, but the others still run.
        if (result.failures < 0) {
          std::printf("%-13s %-9s could not start\n", kind, moving ? "changing" : "still");
          status = 1;
          continue;
        }
        // With no successful frame the per-frame CPU divides by 1 instead of 0; frames/s still
        // uses the real count.
        const double frames = result.frames > 0 ? double(result.frames) : 1.0;
        std::printf("%-13s %-9s %8ld %9.1f %13.2f %16.2f %9ld\n", kind, moving ? "changing" : "still",
                    result.frames, double(result.frames) / result.seconds,
                    1000.0 * result.ownCpu / frames, 1000.0 * result.serverCpu / frames,
                    result.failures);
      }
      // The painter stops only after all three back ends and is joined before the next pass.
      paint = false;
      if (painterThread.joinable()) painterThread.join();
    }
    // Uninstalled before the scope ends.
    platform::display::InstallSystem(nullptr);
  }
  // Runs after every capture run has finished.
  CompareFrameCopies(seconds);
  return status;
}
