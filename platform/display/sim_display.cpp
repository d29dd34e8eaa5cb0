/*
 * An in-memory DisplaySystem whose monitors, windows, cursor, dpi and failures are set through its
 * own setters; every captured image is PatternPixel computed from desktop position and frame
 * number. The grabbers (Duplication, Front, Blitter) hold a reference to their SimDisplay and read
 * its state under mutex_, so they must not outlive it. Frames advance through AdvanceFrame or,
 * with auto-advance, on each read, and each change wakes waiters on changed_. A duplication keeps
 * the device generation it was opened under and reports kLost once a monitor change or LoseDevice
 * bumps it. Scale links register in links_ under the separate linkMutex_, and ReportDpi calls each
 * one.
 */
#include "platform/display/sim_display.h"

#include <algorithm>
#include <cstring>

namespace platform::display {

namespace {

// Stores one uint32 per pixel with rows packed and no padding, so Pitch is exactly width*4 and
// Bits views the same storage that Row writes.
class SimSurface : public Surface {
 public:
  SimSurface(int width, int height)
      : width_(width), height_(height), pixels_(std::size_t(width) * height) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Pitch() const override { return width_ * 4; }
  const std::uint8_t* Bits() const override {
    return reinterpret_cast<const std::uint8_t*>(pixels_.data());
  }
  // No bounds check; callers keep y below the height.
  std::uint32_t* Row(int y) { return pixels_.data() + std::size_t(y) * width_; }

 private:
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
};

// Non-positive sizes give null, the same result a caller sees when surface creation is set to
// fail.
std::unique_ptr<Surface> MakeSurface(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  return std::make_unique<SimSurface>(width, height);
}

// Paints desktop area `area` of frame `frame` into the top-left part of
// surface, clipped to the surface. The fourth byte is left 0, as a screen of
// depth 24 leaves it: whoever needs opaque pixels has to make them so.
void Paint(SimSurface& surface, const Rect& area, std::uint32_t frame) {
  // A surface larger than the area keeps its old pixels beyond the painted part; an area larger
  // than the surface is cut off at the right and bottom.
  const int rows = std::min(area.Height(), surface.Height());
  const int columns = std::min(area.Width(), surface.Width());
  for (int y = 0; y < rows; ++y) {
    std::uint32_t* row = surface.Row(y);
    for (int x = 0; x < columns; ++x) {
      row[x] = SimDisplay::PatternPixel(area.left + x, area.top + y, frame) & 0x00FFFFFFu;
    }
  }
}

// A small colour arrow: opaque black outline, white inside, transparent rest.
CursorImage DefaultCursor() {
  CursorImage cursor;
  cursor.x = 100;
  cursor.y = 100;
  cursor.maskWidth = 16;
  cursor.maskHeight = 16;
  cursor.maskBytesPerRow = 2;
  // Every mask bit starts set; each painted pixel clears its bit, so the set bits that remain mark
  // pixels outside the arrow.
  cursor.maskBits.assign(32, 0xFF);
  cursor.colourPixels.assign(256, 0);
  for (int r = 0; r < 16; ++r) {
    // Row r paints columns 0 to r, capped at 12, which forms a triangle. The outline is column 0,
    // the diagonal c == r (only reached up to row 11), and all of row 15.
    for (int c = 0; c <= r && c < 12; ++c) {
      const bool outline = c == 0 || c == r || r == 15;
      cursor.colourPixels[std::size_t(r) * 16 + c] = outline ? 0xFF000000u : 0xFFFFFFFFu;
      // Byte r*2 + c/8 holds eight columns with the most significant bit first; for c = 9 that is
      // byte 2r+1, bit 0x40.
      cursor.maskBits[std::size_t(r) * 2 + c / 8] &= static_cast<std::uint8_t>(~(0x80u >> (c % 8)));
    }
  }
  return cursor;
}

}  // namespace

// Captures one monitor as it was described when opened. generation_ decides when the duplication
// is lost, and seen_ holds the last frame number handed out.
class SimDisplay::Duplication : public DesktopDuplication {
 public:
  Duplication(SimDisplay& owner, OutputDescription description, std::uint32_t generation)
      : owner_(owner), description_(std::move(description)), generation_(generation) {}

  OutputDescription Description() const override { return description_; }
  // Rotations 1 and 3 turn the desktop rect sideways, so a 1920x1080 desktop area gives a
  // 1080x1920 frame.
  int FrameWidth() const override {
    return Rotated() ? description_.desktopRect.Height() : description_.desktopRect.Width();
  }
  int FrameHeight() const override {
    return Rotated() ? description_.desktopRect.Width() : description_.desktopRect.Height();
  }

  // The first call returns a frame at once, because an empty seen_ satisfies the wait. Later calls
  // return kTimeout when the wait ends on the frame already seen.
  FrameWait AcquireNextFrame(std::chrono::milliseconds timeout) override {
    if (Lost()) return FrameWait::kLost;
    const std::uint32_t frame = owner_.FrameForWait(seen_, generation_, timeout);
    // Checked again because a monitor change or LoseDevice during the wait also wakes it.
    if (Lost()) return FrameWait::kLost;
    if (seen_ && *seen_ == frame) return FrameWait::kTimeout;
    seen_ = frame;
    return FrameWait::kNewFrame;
  }

  std::unique_ptr<Surface> CreateStaging(int width, int height) override {
    if (owner_.SurfacesFail()) return nullptr;
    return MakeSurface(width, height);
  }

  bool CopyFrame(Surface& staging) override {
    auto* target = dynamic_cast<SimSurface*>(&staging);
    // Nothing can be copied before a frame has been acquired.
    if (!target || Lost() || !seen_) return false;
    const Rect& desk = description_.desktopRect;
    SimSurface desktop(desk.Width(), desk.Height());
    Paint(desktop, desk, *seen_);
    // Rotations other than 1, 2 and 3 paint straight into the target. In that case the desktop
    // surface painted above goes unused.
    if (!Rotated() && description_.rotation != 2) {
      Paint(*target, desk, *seen_);
      return true;
    }
    SimSurface panel(FrameWidth(), FrameHeight());
    // panel itself is not const, so writing through the pointer from Bits changes panel's own
    // pixel vector.
    UnrotateImage(desktop.Bits(), desktop.Width(), desktop.Height(), desktop.Pitch(),
                  description_.rotation, const_cast<std::uint8_t*>(panel.Bits()), panel.Pitch());
    // Copied row by row and clipped to the smaller size, because the target may be smaller or
    // larger than the frame and its pitch can differ.
    const int rows = std::min(panel.Height(), target->Height());
    const int bytes = std::min(panel.Width(), target->Width()) * 4;
    for (int y = 0; y < rows; ++y) std::memcpy(target->Row(y), panel.Row(y), std::size_t(bytes));
    return true;
  }

 private:
  bool Rotated() const { return description_.rotation == 1 || description_.rotation == 3; }
  bool Lost() const { return owner_.DeviceGeneration() != generation_; }

  SimDisplay& owner_;
  OutputDescription description_;
  std::uint32_t generation_;
  std::optional<std::uint32_t> seen_;
};

// Reads a monitor rect fixed when it was opened: later monitor changes do not move it, and it has
// no notion of loss.
class SimDisplay::Front : public FrontBuffer {
 public:
  Front(SimDisplay& owner, Rect monitor) : owner_(owner), monitor_(monitor) {}
  std::unique_ptr<Surface> CreateSurface(int width, int height) override {
    if (owner_.SurfacesFail()) return nullptr;
    return MakeSurface(width, height);
  }
  bool GetFrontBufferData(Surface& surface) override {
    auto* target = dynamic_cast<SimSurface*>(&surface);
    if (!target) return false;
    const std::uint32_t frame = owner_.FrameForWait();
    // The area starts at the monitor's top-left and takes the surface's size, so a surface bigger
    // than the monitor reads pattern pixels past its edge.
    Paint(*target, Rect{monitor_.left, monitor_.top, monitor_.left + target->Width(),
                        monitor_.top + target->Height()},
          frame);
    return true;
  }

 private:
  SimDisplay& owner_;
  Rect monitor_;
};

class SimDisplay::Blitter : public WindowImage {
 public:
  Blitter(SimDisplay& owner, WindowId window) : owner_(owner), window_(window) {}
  std::unique_ptr<Surface> CreateCompatibleBitmap(int width, int height) override {
    if (owner_.SurfacesFail()) return nullptr;
    return MakeSurface(width, height);
  }
  bool BitBlt(Surface& bitmap, int x, int y, int width, int height) override {
    auto* target = dynamic_cast<SimSurface*>(&bitmap);
    // x and y are offsets into the window, not the bitmap. The bitmap's top-left always receives
    // the image.
    if (!target || width > target->Width() || height > target->Height()) return false;
    // A scripted failure is consumed before the window is checked, so it counts even for a
    // destroyed window.
    if (owner_.TakeBlitFailure()) return false;
    const auto state = owner_.Window(window_);
    if (!state) return false;
    // The desktop reads from desktop origin 0,0; other windows are offset by their own top-left.
    // For example, x = 10 on a window at 100,50 reads desktop column 110.
    const int originX = window_ == kDesktop ? 0 : state->rect.left;
    const int originY = window_ == kDesktop ? 0 : state->rect.top;
    const std::uint32_t frame = owner_.FrameForWait();
    Paint(*target, Rect{originX + x, originY + y, originX + x + width, originY + y + height}, frame);
    return true;
  }

 private:
  SimDisplay& owner_;
  WindowId window_;
};

// Added to the owner's links_ when opened and removed on destruction, both under linkMutex_.
// ReportDpi holds that mutex while calling, so destroying a link waits for any report in progress.
class SimDisplay::Link : public ScaleLink {
 public:
  explicit Link(SimDisplay& owner) : owner_(owner) {}
  ~Link() override { owner_.Unregister(this); }
  void SetReceiver(Callback callback, void* context) override {
    std::lock_guard<std::mutex> lock(owner_.linkMutex_);
    callback_ = callback;
    context_ = context;
  }
  bool IsConnected() override {
    // Counts every call, before the connection state is read.
    ++owner_.accessLinkCalls_;
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    return owner_.linkConnected_;
  }
  // The receiver runs with linkMutex_ held, so it must not open, destroy or re-aim a link, since
  // each of those takes the same mutex.
  void Report(unsigned int dpi) {  // under linkMutex_
    if (callback_) callback_(context_, dpi);
  }

 private:
  SimDisplay& owner_;
  Callback callback_ = nullptr;
  void* context_ = nullptr;
};

// Starts with one primary 1920x1080 monitor and the desktop window at the same rect.
SimDisplay::SimDisplay() {
  monitors_.push_back(Monitor{L"\\\\.\\DISPLAY1", Rect{0, 0, 1920, 1080}, 0, 1, true});
  windows_[kDesktop] = WindowState{Rect{0, 0, 1920, 1080}, true, false};
  cursor_ = DefaultCursor();
}

// Red moves by 7 and green by 3 per frame, so consecutive frames differ in every pixel; blue
// depends only on position. For x=300, y=10, frame 2: red (300+14)&255 = 58, green 16, blue (61 +
// (300^10)) & 255 = (61+294)&255 = 99.
std::uint32_t SimDisplay::PatternPixel(int x, int y, std::uint32_t frame) {
  const auto ux = static_cast<std::uint32_t>(x);
  const auto uy = static_cast<std::uint32_t>(y);
  const std::uint32_t red = (ux + frame * 7u) & 0xFFu;
  const std::uint32_t green = (uy + frame * 3u) & 0xFFu;
  const std::uint32_t blue = ((ux >> 8) * 61u + (uy >> 8) * 17u + (ux ^ uy)) & 0xFFu;
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

// Applies the change under mutex_, then wakes every waiting FrameForWait after unlocking, so a
// waiting duplication rechecks its frame and generation.
template <typename Change>
void SimDisplay::ChangeAndWake(Change change) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
  }
  changed_.notify_all();
}

void SimDisplay::SetMonitors(std::vector<Monitor> monitors) {
  ChangeAndWake([&] {
    monitors_ = std::move(monitors);
    ++deviceGeneration_;  // a mode change ends duplications, as it does on Windows
  });
}

void SimDisplay::SetMonitorRect(const std::wstring& name, const Rect& rect) {
  ChangeAndWake([&] {
    for (auto& monitor : monitors_) {
      if (monitor.name == name) monitor.rect = rect;
    }
    // Names that match no monitor change nothing, yet the generation still rises and every open
    // duplication ends; SetOrientation does the same.
    ++deviceGeneration_;
  });
}

void SimDisplay::SetOrientation(const std::wstring& name, int orientation) {
  ChangeAndWake([&] {
    for (auto& monitor : monitors_) {
      if (monitor.name == name) monitor.orientation = orientation;
    }
    ++deviceGeneration_;
  });
}

// A set config replaces the one derived from the monitors, and nullopt goes back to deriving.
// Unlike monitor changes, it wakes no one and leaves duplications alive.
void SimDisplay::SetDisplayConfig(std::optional<DisplayConfig> config) {
  std::lock_guard<std::mutex> lock(mutex_);
  configOverride_ = std::move(config);
}

WindowId SimDisplay::AddWindow(const Rect& rect, bool visible, bool iconic) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids come only from nextWindow_, so a destroyed window's id is not handed out again.
  const WindowId id = nextWindow_++;
  windows_[id] = WindowState{rect, visible, iconic};
  return id;
}

void SimDisplay::SetWindowRect(WindowId window, const Rect& rect) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked first because windows_[window] would otherwise insert a default entry for an unknown
  // window.
  if (windows_.count(window)) windows_[window].rect = rect;
}

void SimDisplay::SetWindowVisible(WindowId window, bool visible) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (windows_.count(window)) windows_[window].visible = visible;
}

void SimDisplay::SetWindowIconic(WindowId window, bool iconic) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (windows_.count(window)) windows_[window].iconic = iconic;
}

void SimDisplay::DestroyWindow(WindowId window) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The desktop window is never removed.
  if (window != kDesktop) windows_.erase(window);
}

void SimDisplay::SetCursor(std::optional<CursorImage> cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_ = std::move(cursor);
}

void SimDisplay::SetSystemDpi(double dpi) {
  std::lock_guard<std::mutex> lock(mutex_);
  systemDpi_ = dpi;
}

void SimDisplay::SetLinkConnected(bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  linkConnected_ = connected;
}

int SimDisplay::AccessLinkCalls() const { return accessLinkCalls_; }

void SimDisplay::ReportDpi(unsigned int dpi) {
  std::lock_guard<std::mutex> lock(linkMutex_);
  for (Link* link : links_) link->Report(dpi);
}

void SimDisplay::SetAutoAdvance(bool autoAdvance) {
  // Turning auto-advance on wakes waiters, which then take a new frame at once.
  ChangeAndWake([&] { autoAdvance_ = autoAdvance; });
}

void SimDisplay::AdvanceFrame() {
  ChangeAndWake([&] { ++frame_; });
}

std::uint32_t SimDisplay::FrameNumber() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_;
}

void SimDisplay::LoseDevice() {
  // Bumps the generation without touching monitors, so every open duplication reports kLost and a
  // new one has to be opened.
  ChangeAndWake([&] { ++deviceGeneration_; });
}

// Only blocks new grabbers from opening; those already open keep working.
void SimDisplay::SetDeviceAvailable(bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceAvailable_ = available;
}

// Replaces any remaining count; each later BitBlt consumes one.
void SimDisplay::FailNextBlits(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  blitFailures_ = count;
}

void SimDisplay::FailSurfaceCreation(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  surfacesFail_ = fail;
}

WindowId SimDisplay::DesktopWindow() { return kDesktop; }

std::wstring SimDisplay::PrimaryDisplayName() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& monitor : monitors_) {
    if (monitor.primary) return monitor.name;
  }
  return {};
}

// Callers hold mutex_. An empty name selects the first primary monitor; any other name selects the
// first monitor with exactly that name.
const SimDisplay::Monitor* SimDisplay::FindMonitor(const std::wstring& name) const {
  for (const auto& monitor : monitors_) {
    if (name.empty() ? monitor.primary : monitor.name == name) return &monitor;
  }
  return nullptr;
}

std::optional<DisplayMode> SimDisplay::CurrentSettings(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Monitor* monitor = FindMonitor(name);
  if (!monitor) return std::nullopt;
  return DisplayMode{monitor->rect, monitor->orientation};
}

// Builds one path per monitor, each pointing at its own source mode by index: three monitors give
// paths with mode indices 0, 1 and 2.
DisplayConfig SimDisplay::DerivedConfig() const {
  DisplayConfig config;
  for (const auto& monitor : monitors_) {
    config.paths.push_back(
        DisplayPath{monitor.targetId, static_cast<std::uint32_t>(config.sourceModes.size())});
    config.sourceModes.push_back(monitor.rect);
  }
  return config;
}

DisplayConfig SimDisplay::QueryDisplayConfig() {
  std::lock_guard<std::mutex> lock(mutex_);
  return configOverride_ ? *configOverride_ : DerivedConfig();
}

// The primary comes first and the others keep their stored order. With several primaries, the last
// one ends up first.
std::vector<Rect> SimDisplay::Monitors() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Rect> rects;
  for (const auto& monitor : monitors_) {
    if (monitor.primary) rects.insert(rects.begin(), monitor.rect);
    else rects.push_back(monitor.rect);
  }
  return rects;
}

double SimDisplay::SystemDpi() {
  std::lock_guard<std::mutex> lock(mutex_);
  return systemDpi_;
}

// The desktop window's rect follows the primary monitor, so SetWindowRect on the desktop has no
// visible effect while a primary exists.
std::optional<SimDisplay::WindowState> SimDisplay::Window(WindowId window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = windows_.find(window);
  if (found == windows_.end()) return std::nullopt;
  if (window == kDesktop) {
    const Monitor* primary = FindMonitor(L"");
    WindowState desktop = found->second;
    if (primary) desktop.rect = primary->rect;
    return desktop;
  }
  return found->second;
}

bool SimDisplay::IsWindow(WindowId window) { return Window(window).has_value(); }

bool SimDisplay::IsWindowVisible(WindowId window) {
  const auto state = Window(window);
  return state && state->visible;
}

bool SimDisplay::IsIconic(WindowId window) {
  const auto state = Window(window);
  return state && state->iconic;
}

std::optional<Rect> SimDisplay::GetWindowRect(WindowId window) {
  const auto state = Window(window);
  if (!state) return std::nullopt;
  return state->rect;
}

std::optional<CursorImage> SimDisplay::GetCursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursor_;
}

std::unique_ptr<DesktopDuplication> SimDisplay::DuplicateOutput(const std::wstring& deviceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty names are refused here, even though FindMonitor would map them to the primary.
  if (!deviceAvailable_ || deviceName.empty()) return nullptr;
  const Monitor* monitor = FindMonitor(deviceName);
  if (!monitor) return nullptr;
  OutputDescription description{monitor->name, monitor->rect, monitor->orientation, true};
  return std::make_unique<Duplication>(*this, std::move(description), deviceGeneration_);
}

std::unique_ptr<FrontBuffer> SimDisplay::OpenFrontBuffer(std::size_t monitorIndex) {
  // Monitors() locks mutex_ itself, so it runs before the lock is taken. monitorIndex follows its
  // primary-first order.
  const auto monitors = Monitors();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!deviceAvailable_ || monitorIndex >= monitors.size()) return nullptr;
  return std::make_unique<Front>(*this, monitors[monitorIndex]);
}

std::unique_ptr<WindowImage> SimDisplay::OpenWindowImage(WindowId window) {
  // IsWindow locks mutex_ itself, so it runs before the lock is taken here.
  if (!IsWindow(window)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!deviceAvailable_) return nullptr;
  return std::make_unique<Blitter>(*this, window);
}

std::unique_ptr<ScaleLink> SimDisplay::OpenScaleLink() {
  auto link = std::make_unique<Link>(*this);
  std::lock_guard<std::mutex> lock(linkMutex_);
  links_.push_back(link.get());
  return link;
}

void SimDisplay::Unregister(Link* link) {
  std::lock_guard<std::mutex> lock(linkMutex_);
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

bool SimDisplay::TakeBlitFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blitFailures_ <= 0) return false;
  --blitFailures_;
  return true;
}

bool SimDisplay::SurfacesFail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return surfacesFail_;
}

std::uint32_t SimDisplay::DeviceGeneration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceGeneration_;
}

// For single reads: it never waits, and under auto-advance each call yields a new frame.
std::uint32_t SimDisplay::FrameForWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (autoAdvance_) ++frame_;
  return frame_;
}

// Under auto-advance, returns a new frame at once. Otherwise it waits up to timeout for a frame
// other than seen, a generation change, or auto-advance being switched on. It returns the current
// frame either way, and the caller compares it with seen to detect a timeout.
std::uint32_t SimDisplay::FrameForWait(std::optional<std::uint32_t> seen, std::uint32_t generation,
                                       std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (autoAdvance_) return ++frame_;
  changed_.wait_for(lock, timeout, [&] {
    return !seen || frame_ != *seen || deviceGeneration_ != generation || autoAdvance_;
  });
  // Covers auto-advance being switched on during the wait, so the caller still gets a frame it has
  // not seen.
  if (autoAdvance_) ++frame_;
  return frame_;
}

}  // namespace platform::display
