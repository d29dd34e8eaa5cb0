/*
 * Shared core of the Windows capture back ends: it fixes the target and its capture, origin and
 * display rectangles, checks before a frame whether the display or target window changed, and
 * chooses where the pixels go, either the frame's buffer or an own buffer sized in SetTarget. It
 * also overlays the cursor, scaled by the ratio of the scale watcher's DPI to the process-wide
 * system DPI, and copies rows while forcing alpha opaque. The GDI back end calls SetTarget from
 * Init, then for each frame HasChanged, FillFrameInfo, Destination, CopyOpaqueRows and DrawCursor.
 */
#include "capture/KVWinScreenCapture.h"

#include <chrono>
#include <cstring>
#include <new>

#include "platform/log/logging.h"
#include "platform/process/kill_by_name.h"

const char* const KVWinScreenCapture::kMonitorDpiProgram = "KVMonitorDpi.exe";
const std::chrono::milliseconds KVWinScreenCapture::kMonitorDpiEndWait{2000};

namespace {

// The screen's DPI is read once per process.
std::atomic<double> gSystemDpiCache{0.0};

constexpr std::int32_t kMaxDisplayWidth = 7679;
constexpr std::int32_t kMaxDisplayHeight = 4319;

}  // namespace

KVWinScreenCapture::KVWinScreenCapture() : _system(platform::display::CurrentSystem()) {
  // The first object in the process stores the system DPI; later objects reuse that value.
  if (gSystemDpiCache.load() == 0.0) gSystemDpiCache.store(_system->SystemDpi());
  _systemDpi = gSystemDpiCache.load();
  _scaleWatcher = std::make_unique<platform::display::ScaleWatcher>(_system);
  // The callback captures this, so the watcher must not outlive the object; the destructor drops
  // it.
  _scaleWatcher->SetCallBack([this](unsigned int dpi) { OnDpiChanged(dpi); });
}

KVWinScreenCapture::~KVWinScreenCapture() {
  // Waits up to kMonitorDpiEndWait, 2000 ms, for the processes with the helper's name to end.
  platform::process::KillProcessesByName(kMonitorDpiProgram, kMonitorDpiEndWait);
  _displayName.clear();
  _scaleWatcher.reset();
}

std::int64_t KVWinScreenCapture::SteadyClockMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool KVWinScreenCapture::IsAcceptedSize(const Rect& rect) {
  // Widths from 1 to 7679 and heights from 1 to 4319 pass, bounds included; anything else makes
  // GetDisplayRect fall back to the primary display.
  return rect.Width() >= 1 && rect.Width() <= kMaxDisplayWidth && rect.Height() >= 1 &&
         rect.Height() <= kMaxDisplayHeight;
}

KVWinScreenCapture::Rect KVWinScreenCapture::PrimaryDisplayRect() {
  const auto mode = _system->CurrentSettings(L"");
  return mode ? mode->rect : Rect{};
}

KVWinScreenCapture::Rect KVWinScreenCapture::GetDisplayRect() {
  // A named display takes precedence; its settings are used only when their size is accepted,
  // otherwise the primary display's are used.
  if (!_displayName.empty()) {
    const auto mode = _system->CurrentSettings(_displayName);
    if (mode && IsAcceptedSize(mode->rect)) return mode->rect;
    return PrimaryDisplayRect();
  }
  if (_targetId == 0) return PrimaryDisplayRect();
  const platform::display::DisplayConfig config = _system->QueryDisplayConfig();
  Rect found;
  // When several paths carry the target id, the last one with an in-range source mode index wins;
  // an out-of-range index is skipped rather than read.
  for (const auto& path : config.paths) {
    if (path.targetId == _targetId && path.sourceModeIndex < config.sourceModes.size()) {
      found = config.sourceModes[path.sourceModeIndex];
    }
  }
  return IsAcceptedSize(found) ? found : PrimaryDisplayRect();
}

int KVWinScreenCapture::GetDisplayOrientation() {
  const auto mode = _system->CurrentSettings(_displayName);
  return mode ? mode->orientation : 0;
}

bool KVWinScreenCapture::SetTarget(WindowId target, Rect rect) {
  _displayRect = GetDisplayRect();
  const bool inside = _displayRect.left <= rect.left && _displayRect.top <= rect.top &&
                      _displayRect.right >= rect.right && _displayRect.bottom >= rect.bottom;
  // A rectangle that reaches outside the display is not clipped; the whole display is captured
  // instead. Display (0,0)-(1920,1080) with rect (1800,0)-(2000,100) gives the full display.
  _originRect = inside ? rect : _displayRect;
  _captureRect = _originRect;
  _target = target;
  _width = _captureRect.Width();
  _height = _captureRect.Height();
  // An existing own buffer is kept whatever its size, and Destination declines it when a frame
  // needs more; Init releases first, so each Init gets a buffer of the new size.
  if (_ownBuffer) return true;
  if (_width <= 0 || _height <= 0) return false;
  // Four bytes per pixel: 1920 x 1080 needs 8,294,400 bytes. With nothrow, an allocation failure
  // becomes a false return.
  const std::size_t bytes = std::size_t(_width) * std::size_t(_height) * 4;
  _ownBuffer.reset(new (std::nothrow) std::uint8_t[bytes]);
  _ownBufferSize = _ownBuffer ? bytes : 0;
  return _ownBuffer != nullptr;
}

bool KVWinScreenCapture::HasChanged() {
  const Rect display = GetDisplayRect();
  const WindowId desktop = _system->DesktopWindow();
  // A new display geometry resets the capture rectangle to the whole display, or to the window's
  // current screen rectangle, so the following Init sees it.
  if (display != _displayRect) {
    _displayRect = display;
    if (_target == desktop) {
      _captureRect = display;
    } else {
      _captureRect = _system->GetWindowRect(_target).value_or(Rect{});
    }
    return true;
  }
  if (_target == desktop) return false;
  // A window that is gone, hidden or minimised counts as changed on every frame, so Capture
  // re-runs Init each frame until the window is back.
  if (!_system->IsWindow(_target) || !_system->IsWindowVisible(_target) ||
      _system->IsIconic(_target)) {
    return true;
  }
  const Rect window = _system->GetWindowRect(_target).value_or(Rect{});
  // Only the size matters: a window that moves without resizing keeps its capture rectangle.
  if (window.Width() == _captureRect.Width() && window.Height() == _captureRect.Height()) {
    return false;
  }
  _captureRect = window;
  return true;
}

void KVWinScreenCapture::FillFrameInfo(CaptureFrame* frame) {
  frame->width = _width;
  frame->height = _height;
  frame->size = static_cast<std::uint32_t>(_width) * static_cast<std::uint32_t>(_height) * 4u;
  // Milliseconds since _startMs, cut to 32 bits.
  frame->timeStamp = static_cast<std::uint32_t>(SteadyClockMilliseconds() - _startMs);
}

void KVWinScreenCapture::OnDpiChanged(unsigned int dpi) { _reportedDpi.exchange(dpi); }

std::uint32_t KVWinScreenCapture::BlendPixel(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t sa = src >> 24;
  const std::uint32_t inv = 255 - sa;
  const std::uint32_t da = dst >> 24;
  // Source-over with straight alpha. Src 0x80FF0000 over dst 0xFF0000FF gives outA 127 + 128 =
  // 255, red 255*128/255 = 128 and blue 255*127/255 = 127, so the result is 0xFF80007F.
  const std::uint32_t outA = inv * da / 255 + sa;
  // When both pixels are fully transparent the result is 0 instead of a division by zero.
  if (outA == 0) return 0;
  std::uint32_t result = outA << 24;
  // Shifts 0, 8 and 16 cover the three colour bytes; alpha has already been set from outA.
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t s = (src >> shift) & 0xFF;
    const std::uint32_t d = (dst >> shift) & 0xFF;
    const std::uint32_t channel = (s * sa + d * inv * da / 255) / outA;
    result |= (channel & 0xFF) << shift;
  }
  return result;
}

void KVWinScreenCapture::DrawCursor(std::uint32_t* pixels, int width, int height, int rotation) {
  if (!_drawCursor) return;
  // The link is requested on each call until it succeeds, and only while the cursor is being
  // drawn.
  if (!_linked && _scaleWatcher) _linked = _scaleWatcher->AccessLink();
  if (!pixels || width <= 0 || height <= 0) return;
  const auto cursor = _system->GetCursor();
  if (!cursor || !cursor->showing) return;
  const int maskWidth = cursor->maskWidth;
  const int maskHeight = cursor->maskHeight;
  const int rowBytes = cursor->maskBytesPerRow;
  // Rejects masks whose rows cannot hold maskWidth bits, or whose bytes fall short of maskHeight
  // rows, so bit() never reads past maskBits.
  if (maskWidth <= 0 || maskHeight <= 0 || rowBytes * 8 < maskWidth ||
      cursor->maskBits.size() < std::size_t(rowBytes) * maskHeight) {
    return;
  }
  const bool colour = !cursor->colourPixels.empty();
  if (colour && cursor->colourPixels.size() < std::size_t(maskWidth) * maskHeight) return;

  std::int64_t x = cursor->x;
  std::int64_t y = cursor->y;
  const std::uint32_t reported = _reportedDpi;
  // The cursor position is scaled when the watcher's DPI differs from the system DPI: 144 against
  // 96 maps (100, 200) to (150, 300).
  if (reported != 0 && _systemDpi != 0.0 && reported != static_cast<std::uint32_t>(_systemDpi)) {
    const double scale = static_cast<double>(reported) / _systemDpi;
    x = static_cast<std::int64_t>(static_cast<double>(x) * scale);
    y = static_cast<std::int64_t>(static_cast<double>(y) * scale);
  }
  // Frame coordinates are relative to the origin rectangle.
  x -= _originRect.left;
  y -= _originRect.top;

  if (rotation < 0 || rotation > 3) return;
  const bool upright = rotation == 0 || rotation == 2;
  // For 90 and 270 degrees the unrotated position is checked against the frame's sides swapped.
  const std::uint64_t xLimit = static_cast<std::uint64_t>(upright ? width : height);
  const std::uint64_t yLimit = static_cast<std::uint64_t>(upright ? height : width);
  const std::int64_t W = width;
  const std::int64_t H = height;

  // Where cursor pixel (r, c) lands in the frame, or -1 when off the frame.
  const auto indexOf = [&](int r, int c) -> std::int64_t {
    const std::int64_t px = x + c - cursor->xHotspot;
    const std::int64_t py = y + r - cursor->yHotspot;
    // The cast to unsigned turns negative positions into huge values, so a single comparison per
    // axis rejects both edges.
    if (px == 0 || py == 0 || static_cast<std::uint64_t>(px) >= xLimit ||
        static_cast<std::uint64_t>(py) >= yLimit) {
      return -1;
    }
    switch (rotation) {
      case 0: return py * W + px;
      case 1: return (H - px) * W + py;
      case 2: return (H - 1 - py) * W + (W - 1 - px);
      default: return (px + 1) * W - py;
    }
  };
  // Mask rows are padded to rowBytes, as bitmap rows are.
  const auto bit = [&](std::size_t firstByte, int r, int c) {
    const std::uint8_t byte = cursor->maskBits[firstByte + std::size_t(r) * rowBytes + c / 8];
    // Bits run from the high bit down: column 10 reads byte 1 with mask 0x20.
    return (byte & (0x80u >> (c % 8))) != 0;
  };

  if (colour) {
    for (int r = 0; r < maskHeight; ++r) {
      for (int c = 0; c < maskWidth; ++c) {
        const std::int64_t index = indexOf(r, c);
        // A set mask bit marks a transparent cursor pixel; every other pixel is blended over the
        // frame pixel, which is first made opaque.
        if (index < 0 || bit(0, r, c)) continue;
        const std::uint32_t source = cursor->colourPixels[std::size_t(r) * maskWidth + c];
        pixels[index] = BlendPixel(source, pixels[index] | 0xFF000000u);
      }
    }
    return;
  }
  // A monochrome mask holds an AND half above an XOR half. maskHeight counts both halves, so only
  // the first half of the rows is drawn, and the XOR bits start halfway through the bytes.
  const std::size_t xorStart = std::size_t(maskHeight) * rowBytes / 2;
  for (int r = 0; r < maskHeight / 2; ++r) {
    for (int c = 0; c < maskWidth; ++c) {
      const std::int64_t index = indexOf(r, c);
      if (index < 0) continue;
      // With the AND bit clear, the pixel becomes opaque black or white according to the XOR bit;
      // with it set, a set XOR bit inverts the colour.
      const std::uint32_t value = bit(xorStart, r, c) ? 0xFFFFFFFFu : 0xFF000000u;
      // Inverting leaves the alpha alone: frames stay opaque.
      if (bit(0, r, c)) pixels[index] ^= value & 0x00FFFFFFu;
      else pixels[index] = value;
    }
  }
}

void KVWinScreenCapture::FreeOwnBuffer() {
  _ownBuffer.reset();
  _ownBufferSize = 0;
}

std::uint8_t* KVWinScreenCapture::Destination(CaptureFrame* frame, bool* refused) {
  *refused = false;
  if (frame->data) {
    // A frame that fits resets the oversize log.
    if (frame->capacity >= frame->size) {
      _oversizeLog.Reset();
      return frame->data;
    }
    *refused = true;
    // A refusal is logged only when Occur returns a nonzero count.
    if (const std::uint64_t count = _oversizeLog.Occur()) {
      TLOG(2) << "capture refused: a frame of " << frame->width << "x" << frame->height << " needs "
              << frame->size << " bytes, the buffer holds " << frame->capacity << " (" << count
              << " times)";
    }
    return nullptr;
  }
  // Without a frame buffer, the own buffer is used if it is large enough; otherwise the result is
  // null with *refused false, which the caller treats as nothing to copy.
  if (!_ownBuffer || _ownBufferSize < frame->size) return nullptr;
  frame->data = _ownBuffer.get();
  return frame->data;
}

void KVWinScreenCapture::CopyOpaqueRows(const std::uint8_t* source, int sourcePitch,
                                        std::uint8_t* destination, int width, int rows) {
  // Blocks of four pixels: the compiler turns each into one 16-byte load, OR
  // and store, so the fill costs no more than the copy alone.
  constexpr int kBlock = 4;
  const std::size_t rowBytes = std::size_t(width) * 4;
  for (int i = 0; i < rows; ++i) {
    const std::uint8_t* in = source + std::size_t(i) * sourcePitch;
    std::uint8_t* out = destination + std::size_t(i) * rowBytes;
    int x = 0;
    // Each row splits into four-pixel blocks plus a tail: width 1366 gives 341 blocks and 2 single
    // pixels. memcpy keeps unaligned reads defined.
    for (; x + kBlock <= width; x += kBlock) {
      std::uint32_t block[kBlock];
      std::memcpy(block, in + std::size_t(x) * 4, sizeof block);
      for (std::uint32_t& pixel : block) pixel |= 0xFF000000u;
      std::memcpy(out + std::size_t(x) * 4, block, sizeof block);
    }
    for (; x < width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, in + std::size_t(x) * 4, 4);
      pixel |= 0xFF000000u;
      std::memcpy(out + std::size_t(x) * 4, &pixel, 4);
    }
  }
}
