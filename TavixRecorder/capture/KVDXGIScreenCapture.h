// Capture by desktop duplication: waits up to 20 ms for the desktop to
// change, keeps the last image in a staging surface and delivers it again
// when nothing changed. The image keeps the panel's unrotated orientation.
#pragma once

#include <memory>

#include "capture/KVWinScreenCapture.h"

class KVDXGIScreenCapture : public KVWinScreenCapture {
 public:
  static constexpr std::chrono::milliseconds kFrameWait{20};

  ~KVDXGIScreenCapture() override = default;

  bool Init(WindowId target, Rect rect) override;
  bool ReInit(Rect rect) override;
  bool Capture(CaptureFrame* frame) override;
  bool Release() override;
  Rect GetRect() override;

 private:
  // Width and height of a frame of the current capture size at a rotation.
  void FrameShape(int rotation, std::int32_t* width, std::int32_t* height) const;
  void LogRefusedShape(std::int32_t width, std::int32_t height);

  std::unique_ptr<platform::display::DesktopDuplication> _duplication;
  std::unique_ptr<platform::display::Surface> _staging;
  platform::display::OutputDescription _outputDescription;
  CaptureFailureLog _shapeLog;
};
