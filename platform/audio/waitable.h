// Events, periodic timers and a wait for the first of several, for the
// capture and render threads. Timers read a Clock, which a test may replace
// with a virtual one that only moves when told.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "tavix_platform_audio_export.h"

namespace platform::audio {

class TAVIX_PLATFORM_AUDIO_EXPORT Clock {
 public:
  virtual ~Clock();
  virtual int64_t NowMicroseconds() const = 0;
  // A virtual clock moves only when told: timers on it are due only then.
  virtual bool IsVirtual() const { return false; }
};

class TAVIX_PLATFORM_AUDIO_EXPORT SteadyClock : public Clock {
 public:
  int64_t NowMicroseconds() const override;
  static SteadyClock& Instance();
};

class TAVIX_PLATFORM_AUDIO_EXPORT VirtualClock : public Clock {
 public:
  int64_t NowMicroseconds() const override;
  bool IsVirtual() const override { return true; }
  // Moves time on and wakes the waits whose timers have become due.
  void Advance(std::chrono::microseconds step);

 private:
  std::atomic<int64_t> now_{1000000};
};

class TAVIX_PLATFORM_AUDIO_EXPORT Waitable {
 public:
  virtual ~Waitable();

 protected:
  friend TAVIX_PLATFORM_AUDIO_EXPORT int WaitForAny(std::initializer_list<Waitable*>,
                                                    std::optional<std::chrono::milliseconds>);
  // Both run under the wait lock. TryConsume reports (and for auto-reset
  // objects takes) the signal; NextDue says when a timer will be due, in the
  // real-time microseconds of the steady clock.
  virtual bool TryConsume() = 0;
  virtual std::optional<int64_t> NextDue() const { return std::nullopt; }
};

class TAVIX_PLATFORM_AUDIO_EXPORT Event : public Waitable {
 public:
  explicit Event(bool manualReset);
  void Set();
  void Reset();
  bool IsSet() const;

 protected:
  bool TryConsume() override;

 private:
  const bool manualReset_;
  bool signalled_ = false;
};

// An auto-reset timer: due first after firstDue, then every period; a due
// time that passed while nobody waited counts once.
class TAVIX_PLATFORM_AUDIO_EXPORT PeriodicTimer : public Waitable {
 public:
  explicit PeriodicTimer(const Clock& clock);
  void Arm(std::chrono::microseconds firstDue, std::chrono::milliseconds period);
  void Cancel();

 protected:
  bool TryConsume() override;
  std::optional<int64_t> NextDue() const override;

 private:
  const Clock& clock_;
  bool armed_ = false;
  int64_t due_ = 0;
  int64_t period_ = 0;
};

constexpr int kWaitTimeout = -1;

// The index of the first signalled object (taking an auto-reset signal), or
// kWaitTimeout once the time-out has passed. No time-out waits for ever.
// Allocates nothing, so capture loops may call it on every period.
TAVIX_PLATFORM_AUDIO_EXPORT int WaitForAny(std::initializer_list<Waitable*> objects,
                                           std::optional<std::chrono::milliseconds> timeout);

}  // namespace platform::audio
