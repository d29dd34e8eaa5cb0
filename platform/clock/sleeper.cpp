/*
 * Provides the process-wide sleeper, whose durations are multiplied by a scale read once from the
 * environment when the simulation is requested and left unchanged otherwise.
 */
#include "platform/clock/sleeper.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/backend/simulation.h"

namespace platform::clock {
namespace {

double ReadTimeScale() {
  if (!SimulationRequested()) return 1.0;
  const char* text = std::getenv("TAVIX_SIM_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  // Rejects text with no number, trailing characters, infinities, NaN, zero, negatives and
  // anything above 1000, so "0.5x" or "0" leave the scale at 1.
  if (end == text || *end != '\0' || !std::isfinite(scale) || scale <= 0.0 || scale > 1000.0) {
    return 1.0;
  }
  return scale;
}

class ScaledSleeper final : public Sleeper {
 public:
  explicit ScaledSleeper(double scale) : scale_(scale) {}

  void Sleep(std::chrono::milliseconds duration) override {
    const auto scaled = Scaled(duration);
    if (scaled.count() > 0) std::this_thread::sleep_for(scaled);
  }

  std::chrono::milliseconds Scaled(std::chrono::milliseconds duration) const override {
    // Non-positive durations come back unchanged, so Sleep skips them.
    if (scale_ == 1.0 || duration.count() <= 0) return duration;
    // A wait never shrinks to nothing, so loops that wait still yield.
    const auto scaled = static_cast<long long>(std::llround(duration.count() * scale_));
    // With a scale of 0.01, 250 ms becomes 3 ms, and 30 ms rounds to 0 and is raised to 1.
    return std::chrono::milliseconds(scaled < 1 ? 1 : scaled);
  }

 private:
  double scale_;
};

}  // namespace

Sleeper::~Sleeper() = default;

double TimeScale() {
  // Read once on first use; later changes to the environment have no effect.
  static const double scale = ReadTimeScale();
  return scale;
}

Sleeper& SystemSleeper() {
  static ScaledSleeper sleeper(TimeScale());
  return sleeper;
}

}  // namespace platform::clock
