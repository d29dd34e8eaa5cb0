// A window no manager manages over the whole screen that raises itself
// whenever anything comes over it (as some kiosk and presentation programs
// do), on a connection and a thread of its own, counting how often it is
// restacked.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct _XDisplay;

namespace testsupport {

class SelfRaisingCover {
 public:
  // Shown at once over width x height, in the colour (0x00RRGGBB).
  SelfRaisingCover(const std::string& displayName, int width, int height, std::uint32_t colour);
  // Gone from the screen when this returns.
  ~SelfRaisingCover();
  SelfRaisingCover(const SelfRaisingCover&) = delete;
  SelfRaisingCover& operator=(const SelfRaisingCover&) = delete;

  bool shown() const { return window_ != 0; }
  // How often it was restacked, by itself or by another program.
  int restacks() const { return restacks_; }

 private:
  void Answer();

  ::_XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> restacks_{0};
  std::thread thread_;
};

}  // namespace testsupport
