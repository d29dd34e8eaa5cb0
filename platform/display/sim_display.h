// The simulated display: a deterministic, in-process desktop whose image is a
// moving test pattern, with displays, windows, a cursor and scaling reports
// that tests set. Nothing waits: a frame wait without a new frame times out
// at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/display/display.h"

namespace platform::display {

class TAVIX_PLATFORM_DISPLAY_EXPORT SimDisplay : public DisplaySystem {
 public:
  struct Monitor {
    std::wstring name;
    Rect rect;
    int orientation = 0;
    std::uint32_t targetId = 0;
    bool primary = false;
  };

  // One primary display "\\.\DISPLAY1", 1920 x 1080 at (0, 0), target id 1,
  // 96 pixels per inch, an arrow-sized colour cursor at (100, 100), frames
  // advancing at every wait.
  SimDisplay();

  // The pixel of the desktop at (x, y) in frame number `frame`, opaque;
  // surfaces hold its colour with the fourth byte 0.
  static std::uint32_t PatternPixel(int x, int y, std::uint32_t frame);

  // A change of the displays ends every duplication open now.
  void SetMonitors(std::vector<Monitor> monitors);
  void SetMonitorRect(const std::wstring& name, const Rect& rect);
  void SetOrientation(const std::wstring& name, int orientation);
  // Replaces the display paths derived from the monitors; nullopt derives
  // them again.
  void SetDisplayConfig(std::optional<DisplayConfig> config);

  WindowId AddWindow(const Rect& rect, bool visible = true, bool iconic = false);
  void SetWindowRect(WindowId window, const Rect& rect);
  void SetWindowVisible(WindowId window, bool visible);
  void SetWindowIconic(WindowId window, bool iconic);
  void DestroyWindow(WindowId window);

  void SetCursor(std::optional<CursorImage> cursor);

  void SetSystemDpi(double dpi);
  void SetLinkConnected(bool connected);
  int AccessLinkCalls() const;
  // Calls every open scale link's receiver with dpi, on this thread.
  void ReportDpi(unsigned int dpi);

  // With auto-advance every frame wait brings a new frame; without it, only
  // AdvanceFrame does, and a duplication's wait in between lasts its whole
  // time-out before it reports one.
  void SetAutoAdvance(bool autoAdvance);
  void AdvanceFrame();
  std::uint32_t FrameNumber() const;

  // Every duplication open now reports its device lost at its next wait.
  void LoseDevice();
  // While unavailable, nothing can be opened.
  void SetDeviceAvailable(bool available);
  // The next `count` blits fail.
  void FailNextBlits(int count);
  // Bitmaps and surfaces cannot be made while set.
  void FailSurfaceCreation(bool fail);

  // DisplaySystem
  WindowId DesktopWindow() override;
  std::wstring PrimaryDisplayName() override;
  std::optional<DisplayMode> CurrentSettings(const std::wstring& name) override;
  DisplayConfig QueryDisplayConfig() override;
  std::vector<Rect> Monitors() override;
  double SystemDpi() override;
  bool IsWindow(WindowId window) override;
  bool IsWindowVisible(WindowId window) override;
  bool IsIconic(WindowId window) override;
  std::optional<Rect> GetWindowRect(WindowId window) override;
  std::optional<CursorImage> GetCursor() override;
  std::unique_ptr<DesktopDuplication> DuplicateOutput(const std::wstring& deviceName) override;
  std::unique_ptr<FrontBuffer> OpenFrontBuffer(std::size_t monitorIndex) override;
  std::unique_ptr<WindowImage> OpenWindowImage(WindowId window) override;
  std::unique_ptr<ScaleLink> OpenScaleLink() override;

 private:
  struct WindowState {
    Rect rect;
    bool visible = true;
    bool iconic = false;
  };
  class Duplication;
  class Front;
  class Blitter;
  class Link;
  friend class Duplication;
  friend class Front;
  friend class Blitter;
  friend class Link;

  static constexpr WindowId kDesktop = 0x10000;

  const Monitor* FindMonitor(const std::wstring& name) const;  // under mutex_
  DisplayConfig DerivedConfig() const;                          // under mutex_
  std::optional<WindowState> Window(WindowId window) const;
  // Advances the frame when auto-advance is on; the frame number now.
  std::uint32_t FrameForWait();
  // The same for a duplication that saw frame `seen` last: without
  // auto-advance it waits up to timeout for another frame or a lost device,
  // as a real duplication waits for the desktop to change.
  std::uint32_t FrameForWait(std::optional<std::uint32_t> seen, std::uint32_t generation,
                             std::chrono::milliseconds timeout);
  // Runs change under mutex_, then wakes the duplications that wait for a
  // change (defined and used in sim_display.cpp only).
  template <typename Change>
  void ChangeAndWake(Change change);
  void Unregister(Link* link);
  bool TakeBlitFailure();
  bool SurfacesFail() const;
  std::uint32_t DeviceGeneration() const;

  mutable std::mutex mutex_;
  // Signalled when the frame, the auto-advance or the device changes.
  std::condition_variable changed_;
  std::vector<Monitor> monitors_;
  std::optional<DisplayConfig> configOverride_;
  std::map<WindowId, WindowState> windows_;
  WindowId nextWindow_ = kDesktop + 1;
  std::optional<CursorImage> cursor_;
  double systemDpi_ = 96.0;
  bool linkConnected_ = true;
  std::atomic<int> accessLinkCalls_{0};
  bool autoAdvance_ = true;
  std::uint32_t frame_ = 0;
  std::uint32_t deviceGeneration_ = 0;
  bool deviceAvailable_ = true;
  int blitFailures_ = 0;
  bool surfacesFail_ = false;

  std::mutex linkMutex_;
  std::vector<Link*> links_;
};

}  // namespace platform::display
