/*
 * Implements the display system on X11. Queries run on one main connection under mutex_, while
 * each duplication, front buffer, window image and scale link opens a connection of its own. Every
 * connection opened here is entered in a process-wide table: the I/O error handler marks it lost
 * and reports once, instead of letting Xlib end the process, and ErrorTrap turns protocol errors
 * or loss into a false result. Captures read the root window into X11Image surfaces, through
 * MIT-SHM when it works. A duplication waits for XDamage events and treats RandR changes as loss.
 */
#include "platform/display/linux_x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::display {

namespace {

// Xlib reports protocol errors through one process-wide handler; each
// thread sees the errors of its own requests.
thread_local int tLastError = 0;

// An error code of 0 is stored as -1, so a recorded error always reads as nonzero; returning 0
// lets the failing call return normally.
int RecordError(Display*, XErrorEvent* event) {
  tLastError = event->error_code ? event->error_code : -1;
  return 0;
}

// A broken connection (the server went away) makes Xlib end the process, by
// default, from whichever thread meets it first, while a recording's threads
// still run. Our connections report the loss instead: the handlers return,
// and every later call on the connection fails. Leaked on purpose: threads
// may meet a broken connection while the process ends.
struct Connections {
  // Per-connection bookkeeping, keyed by the Display pointer.
  struct State {
    // Counts opens of the same address: if a closed connection's address is reused before its
    // closer erases the entry, the count keeps the new connection's entry alive.
    int opened = 0;  // a closed connection's address may come back at once
    bool lost = false;
  };
  // Guards ours and lostHandler; OnIoError takes it, so neither may be changed while the handler
  // runs.
  std::mutex mutex;
  std::map<Display*, State> ours;  // until XCloseDisplay, which may meet the loss
  std::function<void()> lostHandler;
};
Connections& OurConnections() {
  // Never deleted, so threads still using connections during static destruction find a live table.
  static Connections* connections = new Connections;
  return *connections;
}
// Set by the first loss of any of our connections, so lostHandler runs at most once per process.
std::atomic<bool> gLossReported{false};
// The handler that was in place before ours, for connections of others.
std::atomic<XIOErrorHandler> gOthersIoHandler{nullptr};

// An unknown display counts as not lost.
bool IsLost(Display* display) {
  Connections& connections = OurConnections();
  std::lock_guard<std::mutex> lock(connections.mutex);
  const auto found = connections.ours.find(display);
  return found != connections.ours.end() && found->second.lost;
}

// Installed as Xlib's process-wide I/O error handler. Connections not in our table go to the
// handler that was there before, called after our lock is released so it cannot deadlock against
// us. For ours, the connection is marked lost and the handler is called only on the first loss;
// returning 0 relies on KeepRunning to stop Xlib from exiting.
int OnIoError(Display* display) {
  Connections& connections = OurConnections();
  std::unique_lock<std::mutex> lock(connections.mutex);
  const auto found = connections.ours.find(display);
  if (found == connections.ours.end()) {
    lock.unlock();
    const XIOErrorHandler others = gOthersIoHandler.load();
    return others ? others(display) : 0;
  }
  found->second.lost = true;
  // Called under the lock, so a handler being removed is never called after.
  if (!gLossReported.exchange(true) && connections.lostHandler) connections.lostHandler();
  return 0;
}

// A connection of ours that hung up before any Xlib call met the loss.
void ReportHangUp(Display* display) { OnIoError(display); }

// Returning keeps the process: the call that met the broken connection fails.
void KeepRunning(Display*, void*) {}

// Serialised by its own mutex. If our handler is already installed, the previous one is not
// recorded, so gOthersIoHandler never points back at OnIoError and cannot make it call itself.
void TakeIoErrors() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const XIOErrorHandler previous = XSetIOErrorHandler(&OnIoError);
  if (previous != &OnIoError) gOthersIoHandler = previous;
}

// Runs before this layer opens its first connection, as XInitThreads must precede concurrent Xlib
// use; the protocol-error handler is process-wide and is set only once.
void InstallErrorHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&RecordError);
    TakeIoErrors();
  });
}

// Collects the protocol errors of the requests made while it lives; on a
// broken connection every request has failed.
class ErrorTrap {
 public:
  // Resetting the thread's error at construction makes Failed report only errors of requests made
  // since.
  explicit ErrorTrap(Display* display) : display_(display) { tLastError = 0; }
  // XSync waits for the server to answer every queued request, so their errors reach RecordError
  // before tLastError is read.
  bool Failed() {
    XSync(display_, False);
    return tLastError != 0 || IsLost(display_);
  }

 private:
  Display* display_;
};

// The server closed its end of the connection (nothing read yet noticed).
bool HungUp(Display* display) {
  // Asks for no events and does not wait, so only the always-reported hang-up, error and invalid
  // states can appear in revents.
  pollfd fd{ConnectionNumber(display), 0, 0};
  return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Deleter for every connection opened through OpenConnection: it closes the connection when it is
// still usable, then drops one open count from the table.
struct DisplayCloser {
  void operator()(Display* display) const {
    if (!display) return;
    // Closing a connection to a server that is gone can wait for ever inside
    // Xlib; such a connection is left to the end of the process.
    if (!IsLost(display) && !HungUp(display)) XCloseDisplay(display);
    Connections& connections = OurConnections();
    std::lock_guard<std::mutex> lock(connections.mutex);
    const auto found = connections.ours.find(display);
    // The entry is erased only when the last open of this address has closed, so a reused address
    // opened meanwhile stays registered.
    if (found != connections.ours.end() && --found->second.opened <= 0) connections.ours.erase(found);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Returns null when the server cannot be reached. The per-connection exit handler keeps Xlib from
// ending the process when this connection breaks, and registering it in the table routes its I/O
// errors to OnIoError.
DisplayPtr OpenConnection(const std::string& name) {
  InstallErrorHandlerOnce();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return nullptr;
  XSetIOErrorExitHandler(display, &KeepRunning, nullptr);
  Connections& connections = OurConnections();
  std::lock_guard<std::mutex> lock(connections.mutex);
  Connections::State& state = connections.ours[display];
  ++state.opened;
  // Cleared because a reused address may carry the lost flag of an earlier connection.
  state.lost = false;
  return DisplayPtr(display);
}

// Each byte becomes one wide character unchanged, so output names compare correctly with names
// that were widened the same way; a null text gives an empty string.
std::wstring Widen(const char* text) {
  std::wstring wide;
  for (const char* c = text; c && *c; ++c) wide.push_back(static_cast<unsigned char>(*c));
  return wide;
}

// Only the rotation bits are checked, 90 first; reflection bits are ignored. No rotation bit gives
// 0.
int OrientationOf(Rotation rotation) {
  if (rotation & RR_Rotate_90) return 1;
  if (rotation & RR_Rotate_180) return 2;
  if (rotation & RR_Rotate_270) return 3;
  return 0;
}

// Whether images of the screen are 32-bit little-endian pixels with 8-bit
// red, green and blue: the layout the capture delivers.
bool IsBgra32(Display* display) {
  // Rejects a visual whose red, green and blue masks or byte order differ, then requires a pixmap
  // format of 32 bits per pixel at the screen's depth, so every pixel is 4 bytes in blue, green,
  // red order.
  const int screen = DefaultScreen(display);
  const Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF ||
      ImageByteOrder(display) != LSBFirst) {
    return false;
  }
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  bool found = false;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth && formats[i].bits_per_pixel == 32) found = true;
  }
  if (formats) XFree(formats);
  return found;
}

// One active RandR output: its name is its device name; rect is the area its CRTC shows on the
// desktop; crtcIndex is the CRTC's position in the screen resources.
struct Output {
  std::wstring name;
  RROutput id = 0;
  Rect rect;
  int orientation = 0;
  std::uint32_t crtcIndex = 0;
  bool primary = false;
};

// The active outputs, the primary first; a screen without RandR outputs is
// one output named "screen" covering the root window.
std::vector<Output> ActiveOutputs(Display* display) {
  // Only connected outputs driven by a CRTC of nonzero size are listed; every RandR structure is
  // freed in the same pass.
  std::vector<Output> outputs;
  const Window root = DefaultRootWindow(display);
  int eventBase = 0;
  int errorBase = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase)) {
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root)) {
      const RROutput primary = XRRGetOutputPrimary(display, root);
      for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!info) continue;
        if (info->connection == RR_Connected && info->crtc != None) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
            Output output;
            output.name = Widen(info->name);
            output.id = resources->outputs[i];
            output.rect = Rect{crtc->x, crtc->y, crtc->x + static_cast<int>(crtc->width),
                               crtc->y + static_cast<int>(crtc->height)};
            output.orientation = OrientationOf(crtc->rotation);
            // Scans every CRTC; the index stays 0 when none matches.
            for (int c = 0; c < resources->ncrtc; ++c) {
              if (resources->crtcs[c] == info->crtc) output.crtcIndex = static_cast<std::uint32_t>(c);
            }
            output.primary = resources->outputs[i] == primary;
            if (crtc->width > 0 && crtc->height > 0) outputs.push_back(output);
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(info);
      }
      XRRFreeScreenResources(resources);
    }
  }
  // Without RandR, or with no usable output, the whole screen stands in as one output whose id and
  // crtcIndex are 0.
  if (outputs.empty()) {
    const int screen = DefaultScreen(display);
    Output whole;
    whole.name = L"screen";
    whole.rect = Rect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    whole.primary = true;
    outputs.push_back(whole);
  }
  // Moves the RandR primary to the front; when none is marked, the first output is made the
  // primary, so the list is never empty and front() always names a primary.
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    if (outputs[i].primary) std::swap(outputs[0], outputs[i]);
  }
  outputs[0].primary = true;
  return outputs;
}

// Scans the resource text line by line for a line starting with Xft.dpi:. strtod skips the
// whitespace after the key, and the value is rounded: 144.4 gives 144, 95.5 gives 96. A value
// outside 0 to 10000 is skipped and the scan goes on; with none found, 96 is returned.
unsigned int DpiFromResources(const char* resources) {
  if (!resources) return 96;
  static const char kKey[] = "Xft.dpi:";
  const char* line = resources;
  while (line && *line) {
    if (std::strncmp(line, kKey, sizeof(kKey) - 1) == 0) {
      const double dpi = std::strtod(line + sizeof(kKey) - 1, nullptr);
      if (dpi > 0 && dpi < 10000) return static_cast<unsigned int>(dpi + 0.5);
    }
    line = std::strchr(line, '\n');
    if (line) ++line;
  }
  return 96;
}

// Xft.dpi as the root window's resources hold it now, else 96.
unsigned int ReadResourceDpi(Display* display, Window root, Atom resourceManager) {
  // Reads up to 1 << 20 four-byte units of RESOURCE_MANAGER as an 8-bit string; a missing
  // property, an error, a lost connection or another format all leave 96.
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display);
  const int status = XGetWindowProperty(display, root, resourceManager, 0, 1 << 20, False, XA_STRING,
                                        &type, &format, &items, &after, &data);
  unsigned int dpi = 96;
  if (!trap.Failed() && status == Success && data && format == 8) {
    // Copies exactly items bytes into a string, so the parse sees a terminated text.
    std::string text(reinterpret_cast<const char*>(data), items);
    dpi = DpiFromResources(text.c_str());
  }
  if (data) XFree(data);
  return dpi;
}

// An image in client memory, shared with the server when MIT-SHM works.
class X11Image : public Surface {
 public:
  // Tries shared memory first when asked and the server has MIT-SHM, and falls back to plain
  // client memory; sizes of zero or less give null.
  static std::unique_ptr<X11Image> Create(Display* display, int width, int height, bool shared) {
    if (width <= 0 || height <= 0) return nullptr;
    std::unique_ptr<X11Image> image(new X11Image(display));
    if (shared && XShmQueryExtension(display) && image->CreateShared(width, height)) return image;
    return image->CreatePlain(width, height) ? std::move(image) : nullptr;
  }

  // A shared image is detached and synced first, so the server has let go of the segment before it
  // is unmapped; data is cleared so XDestroyImage does not free the shared memory itself.
  ~X11Image() override {
    if (!image_) return;
    if (shared_) {
      XShmDetach(display_, &segment_);
      XSync(display_, False);
      image_->data = nullptr;
      XDestroyImage(image_);
      shmdt(segment_.shmaddr);
    } else {
      XDestroyImage(image_);
    }
  }

  int Width() const override { return image_->width; }
  int Height() const override { return image_->height; }
  int Pitch() const override { return image_->bytes_per_line; }
  const std::uint8_t* Bits() const override {
    return reinterpret_cast<const std::uint8_t*>(image_->data);
  }
  std::uint8_t* MutableBits() { return reinterpret_cast<std::uint8_t*>(image_->data); }

  // Reads width x height pixels of drawable at (x, y) to the image's top-left
  // corner; the whole image through shared memory when that is possible.
  bool Read(Drawable drawable, int x, int y, int width, int height, bool allowShared) {
    // Shared reads fill the whole image, so they are used only when the requested size equals the
    // image size; a smaller region goes through ReadPlain.
    if (width <= 0 || height <= 0 || width > Width() || height > Height()) return false;
    ErrorTrap trap(display_);
    bool ok = false;
    if (shared_ && allowShared && width == Width() && height == Height()) {
      ok = XShmGetImage(display_, drawable, image_, x, y, AllPlanes) != 0;
    } else {
      ok = ReadPlain(drawable, x, y, width, height);
    }
    return !trap.Failed() && ok;
  }

 private:
  explicit X11Image(Display* display) : display_(display) {}

  bool CreateShared(int width, int height) {
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr,
                             &segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image_) return false;
    // Row size times height, as the server lays out the image for this visual and depth.
    segment_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (segment_.shmid < 0) return DropShared(false);
    segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      return DropShared(false);
    }
    image_->data = segment_.shmaddr;
    segment_.readOnly = False;
    // The trap covers the attach, since a server that cannot map the segment reports an X error
    // rather than a failed return.
    ErrorTrap trap(display_);
    const bool attached = XShmAttach(display_, &segment_) && !trap.Failed();
    // Marked for removal at once: it goes when both sides have detached.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(segment_.shmaddr);
      return DropShared(false);
    }
    shared_ = true;
    return true;
  }

  // XGetImage into a fresh image and row copies: XGetSubImage would convert
  // pixel by pixel.
  bool ReadPlain(Drawable drawable, int x, int y, int width, int height) {
    // Copies rows only when the server's image is 32-bit little-endian and of the requested size;
    // any other layout fails the read instead of converting.
    XImage* read = XGetImage(display_, drawable, x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!read) return false;
    const bool sameLayout = read->bits_per_pixel == 32 && read->byte_order == LSBFirst &&
                            read->width == width && read->height == height;
    if (sameLayout) {
      for (int row = 0; row < height; ++row) {
        std::memcpy(image_->data + std::size_t(row) * image_->bytes_per_line,
                    read->data + std::size_t(row) * read->bytes_per_line, std::size_t(width) * 4);
      }
    }
    XDestroyImage(read);
    return sameLayout;
  }

  // Frees the XImage without its data, which is either unset or shared memory that is released
  // separately.
  bool DropShared(bool result) {
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    return result;
  }

  // A zeroed buffer of 4 bytes per pixel, rows packed at width * 4; XDestroyImage later frees it
  // together with the image.
  bool CreatePlain(int width, int height) {
    const int screen = DefaultScreen(display_);
    const std::size_t bytes = std::size_t(width) * height * 4;
    char* data = static_cast<char*>(std::calloc(bytes, 1));
    if (!data) return false;
    image_ = XCreateImage(display_, DefaultVisual(display_, screen),
                          static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, 0, data,
                          static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (!image_) {
      std::free(data);
      return false;
    }
    return true;
  }

  Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool shared_ = false;
};

// Duplicates one output on a connection of its own: XDamage reports changes of the root window and
// RandR notifications end the duplication. Frames are read with X11Image and, for a rotated
// output, turned back to the panel's orientation.
class X11Duplication : public DesktopDuplication {
 public:
  static std::unique_ptr<X11Duplication> Open(const std::string& displayName,
                                              const std::wstring& deviceName) {
    DisplayPtr display = OpenConnection(displayName);
    // Requires 4-byte BGRA pixels, MIT-SHM and XDamage; without RandR the duplication still works
    // but cannot see mode changes, which a randrEvent_ of -1 records.
    if (!display || !IsBgra32(display.get()) || !XShmQueryExtension(display.get())) return nullptr;
    int damageEvent = 0;
    int damageError = 0;
    if (!XDamageQueryExtension(display.get(), &damageEvent, &damageError)) return nullptr;
    int randrEvent = 0;
    int randrError = 0;
    const bool randr = XRRQueryExtension(display.get(), &randrEvent, &randrError);
    // Only an active output whose widened name equals deviceName is duplicated; with no match the
    // connection is closed and null is returned.
    for (const Output& output : ActiveOutputs(display.get())) {
      if (output.name != deviceName) continue;
      std::unique_ptr<X11Duplication> duplication(new X11Duplication(std::move(display), output));
      duplication->damageEvent_ = damageEvent;
      duplication->randrEvent_ = randr ? randrEvent : -1;
      return duplication->Start() ? std::move(duplication) : nullptr;
    }
    return nullptr;
  }

  // Frees the cached image and the damage object while display_ is still open; members, the
  // connection included, are destroyed only after this body.
  ~X11Duplication() override {
    desktop_.reset();
    if (damage_) XDamageDestroy(display_.get(), damage_);
  }

  OutputDescription Description() const override {
    return OutputDescription{output_.name, output_.rect, output_.orientation, true};
  }
  int FrameWidth() const override { return Rotated() ? output_.rect.Height() : output_.rect.Width(); }
  int FrameHeight() const override { return Rotated() ? output_.rect.Width() : output_.rect.Height(); }

  // The first call always reports a new frame. After it, the call drains pending events, returns
  // at once on damage or loss, and otherwise polls the connection for the time left. Example: with
  // a 100 ms timeout and nothing after 40 ms, the poll waits up to 60 ms; once under 1 ms is left,
  // the truncated count reaches 0 and kTimeout is returned.
  FrameWait AcquireNextFrame(std::chrono::milliseconds timeout) override {
    if (lost_ || IsLost(display_.get())) return FrameWait::kLost;
    if (first_) {
      first_ = false;
      return TakeDamage();
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      bool damaged = false;
      DrainEvents(damaged);
      if (lost_ || IsLost(display_.get())) return FrameWait::kLost;
      if (damaged) return TakeDamage();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return FrameWait::kTimeout;
      pollfd fd{ConnectionNumber(display_.get()), POLLIN, 0};
      // Readable data is read by XPending on the next pass; an interrupted poll simply loops
      // again.
      const int ready = poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return FrameWait::kLost;
      // A hang-up seen by poll before any Xlib call met it is reported here, so the loss handler
      // still runs.
      if (ready > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        lost_ = true;
        ReportHangUp(display_.get());
        return FrameWait::kLost;
      }
    }
  }

  std::unique_ptr<Surface> CreateStaging(int width, int height) override {
    return X11Image::Create(display_.get(), width, height, true);
  }

  // An unrotated output is read straight from the root at the output's corner, sized by the
  // staging; the staging must come from an X11Image, or the call fails.
  bool CopyFrame(Surface& staging) override {
    auto* target = dynamic_cast<X11Image*>(&staging);
    if (!target || lost_ || IsLost(display_.get())) return false;
    const Window root = DefaultRootWindow(display_.get());
    if (output_.orientation == 0) {
      return target->Read(root, output_.rect.left, output_.rect.top, target->Width(),
                          target->Height(), true);
    }
    // A rotated output is read as the desktop shows it and turned back into
    // the panel's orientation.
    if (!desktop_) desktop_ = X11Image::Create(display_.get(), output_.rect.Width(), output_.rect.Height(), true);
    // A staging larger than the panel frame cannot be filled. Example: an output shown as 1080 x
    // 1920 with rotation 1 gives a 1920 x 1080 frame, so stagings of up to 1920 x 1080 are
    // accepted.
    if (!desktop_ || target->Width() > FrameWidth() || target->Height() > FrameHeight() ||
        !desktop_->Read(root, output_.rect.left, output_.rect.top, output_.rect.Width(),
                        output_.rect.Height(), true)) {
      return false;
    }
    if (target->Width() == FrameWidth() && target->Height() == FrameHeight()) {
      UnrotateImage(desktop_->Bits(), desktop_->Width(), desktop_->Height(), desktop_->Pitch(),
                    output_.orientation, target->MutableBits(), target->Pitch());
      return true;
    }
    // A smaller staging gets the top-left part of the panel image, unrotated into a temporary
    // buffer first, because UnrotateImage writes the whole frame.
    std::vector<std::uint8_t> panel(std::size_t(FrameWidth()) * FrameHeight() * 4);
    UnrotateImage(desktop_->Bits(), desktop_->Width(), desktop_->Height(), desktop_->Pitch(),
                  output_.orientation, panel.data(), FrameWidth() * 4);
    for (int y = 0; y < target->Height(); ++y) {
      std::memcpy(target->MutableBits() + std::size_t(y) * target->Pitch(),
                  panel.data() + std::size_t(y) * FrameWidth() * 4, std::size_t(target->Width()) * 4);
    }
    return true;
  }

 private:
  X11Duplication(DisplayPtr display, Output output)
      : display_(std::move(display)), output_(std::move(output)) {}

  bool Rotated() const { return output_.orientation == 1 || output_.orientation == 3; }

  // XDamageReportNonEmpty sends one notification when the damage goes from empty to non-empty and
  // no more until it is subtracted, which TakeDamage does. Screen and CRTC changes are selected
  // only when RandR is present.
  bool Start() {
    Display* display = display_.get();
    const Window root = DefaultRootWindow(display);
    ErrorTrap trap(display);
    damage_ = XDamageCreate(display, root, XDamageReportNonEmpty);
    if (randrEvent_ >= 0) XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    return damage_ != 0 && !trap.Failed();
  }

  // Reads what the server sent: damage, or a change of the screen's
  // configuration, which ends this duplication as a mode change does.
  void DrainEvents(bool& damaged) {
    Display* display = display_.get();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Damage for the whole root counts as a change of this output too; the events carry no area
      // check.
      if (event.type == damageEvent_ + XDamageNotify) {
        damaged = true;
      } else if (randrEvent_ >= 0 && (event.type == randrEvent_ + RRScreenChangeNotify ||
                                      event.type == randrEvent_ + RRNotify)) {
        lost_ = true;
      }
    }
  }

  FrameWait TakeDamage() {
    // Clearing the damage re-arms the next notification; flushing sends the request now, since no
    // reply is awaited.
    XDamageSubtract(display_.get(), damage_, None, None);
    XFlush(display_.get());
    return FrameWait::kNewFrame;
  }

  DisplayPtr display_;
  Output output_;
  Damage damage_ = 0;
  int damageEvent_ = 0;
  int randrEvent_ = -1;
  bool first_ = true;
  bool lost_ = false;
  std::unique_ptr<X11Image> desktop_;
};

// Reads a monitor through its own connection at the monitor's corner, sized by the surface. The
// rectangle is fixed when the front buffer is opened, so later layout changes are not followed.
class X11FrontBuffer : public FrontBuffer {
 public:
  X11FrontBuffer(DisplayPtr display, Rect monitor) : display_(std::move(display)), monitor_(monitor) {}
  std::unique_ptr<Surface> CreateSurface(int width, int height) override {
    return X11Image::Create(display_.get(), width, height, true);
  }
  bool GetFrontBufferData(Surface& surface) override {
    auto* target = dynamic_cast<X11Image*>(&surface);
    if (!target) return false;
    return target->Read(DefaultRootWindow(display_.get()), monitor_.left, monitor_.top,
                        target->Width(), target->Height(), true);
  }

 private:
  DisplayPtr display_;
  Rect monitor_;
};

// An image in plain memory.
class MemorySurface : public Surface {
 public:
  // Zero-filled 4-byte pixels with rows packed, so the pitch is width * 4.
  MemorySurface(int width, int height)
      : width_(width), height_(height), bits_(std::size_t(width) * height * 4) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Pitch() const override { return width_ * 4; }
  const std::uint8_t* Bits() const override { return bits_.data(); }
  std::uint8_t* MutableBits() { return bits_.data(); }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> bits_;
};

// Window images come through a connection of libxcb's own: Xlib's XGetImage
// spends a tenth of a second on a full-screen reply, xcb a few milliseconds
// for the same GetImage request.
class X11WindowImage : public WindowImage {
 public:
  // The xcb connection is owned by the returned object from creation on, so every failure path
  // disconnects it through the destructor.
  static std::unique_ptr<X11WindowImage> Open(const std::string& displayName, Window window) {
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
    if (!connection) return nullptr;
    std::unique_ptr<X11WindowImage> image(new X11WindowImage(connection, window));
    if (xcb_connection_has_error(connection) || !image->IsBgra32()) return nullptr;
    return image;
  }
  ~X11WindowImage() override { xcb_disconnect(connection_); }

  std::unique_ptr<Surface> CreateCompatibleBitmap(int width, int height) override {
    if (width <= 0 || height <= 0) return nullptr;
    return std::make_unique<MemorySurface>(width, height);
  }

  // The limits of 0xFFFF match the 16-bit size fields of a GetImage request; the reply waits for
  // the server, and an error reply is freed and yields null.
  bool BitBlt(Surface& bitmap, int x, int y, int width, int height) override {
    auto* target = dynamic_cast<MemorySurface*>(&bitmap);
    if (!target || width <= 0 || height <= 0 || width > target->Width() || height > target->Height() ||
        width > 0xFFFF || height > 0xFFFF) {
      return false;
    }
    const xcb_get_image_cookie_t cookie =
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(window_),
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, &error);
    std::free(error);
    if (!reply) return false;
    // A 32-bit Z-pixmap reply has rows of width * 4 bytes with no padding, so the data is copied
    // row by row into the surface's pitch only when at least that many bytes arrived.
    const std::size_t rowBytes = std::size_t(width) * 4;
    const bool complete = xcb_get_image_data_length(reply) >= 0 &&
                          std::size_t(xcb_get_image_data_length(reply)) >= rowBytes * height;
    if (complete) {
      const std::uint8_t* data = xcb_get_image_data(reply);
      for (int row = 0; row < height; ++row) {
        std::memcpy(target->MutableBits() + std::size_t(row) * target->Pitch(),
                    data + std::size_t(row) * rowBytes, rowBytes);
      }
    }
    std::free(reply);
    return complete;
  }

 private:
  X11WindowImage(xcb_connection_t* connection, Window window) : connection_(connection), window_(window) {}

  // Checks the byte order and that the first screen's root depth is stored as 32 bits per pixel; a
  // depth not listed among the formats fails.
  bool IsBgra32() const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen) return false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
      if (formats.data->depth == screen->root_depth) return formats.data->bits_per_pixel == 32;
    }
    return false;
  }

  xcb_connection_t* connection_;
  Window window_;
};

// Reports Xft.dpi, at the start and whenever the resources change, from a
// thread with its own connection.
class X11ScaleLink : public ScaleLink {
 public:
  // A failed eventfd leaves stop_ negative, and SetReceiver then never starts the watcher.
  explicit X11ScaleLink(std::string displayName) : displayName_(std::move(displayName)) {
    stop_ = eventfd(0, EFD_CLOEXEC);
  }
  // Writing to the eventfd wakes the watcher's poll at once so join does not wait out the timeout;
  // a watcher that already left its loop just lets join return.
  ~X11ScaleLink() override {
    if (stop_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof(one));
    }
    if (thread_.joinable()) thread_.join();
    if (stop_ >= 0) close(stop_);
  }
  // Starts the watcher only once; later calls are ignored, so the first callback and context stay
  // in force.
  void SetReceiver(Callback callback, void* context) override {
    if (thread_.joinable() || stop_ < 0) return;
    callback_ = callback;
    context_ = context;
    thread_ = std::thread([this] { Watch(); });
  }
  bool IsConnected() override { return connected_; }

 private:
  // Runs on the watcher thread with its own connection: it reports the current DPI at once, then
  // only when RESOURCE_MANAGER changes to a different value. Events already buffered by Xlib are
  // drained before each poll, since poll would not see them. The one-second poll timeout makes the
  // loop check for loss regularly, and connected_ is set only while the loop runs.
  void Watch() {
    DisplayPtr display = OpenConnection(displayName_);
    if (!display) return;
    const Window root = DefaultRootWindow(display.get());
    const Atom resourceManager = XInternAtom(display.get(), "RESOURCE_MANAGER", False);
    // PropertyChangeMask on the root delivers PropertyNotify whenever the resources are replaced.
    XSelectInput(display.get(), root, PropertyChangeMask);
    XFlush(display.get());
    connected_ = true;
    unsigned int last = ReadResourceDpi(display.get(), root, resourceManager);
    callback_(context_, last);
    for (;;) {
      pollfd fds[2] = {{ConnectionNumber(display.get()), POLLIN, 0}, {stop_, POLLIN, 0}};
      bool changed = false;
      while (XPending(display.get()) > 0) {
        XEvent event;
        XNextEvent(display.get(), &event);
        if (event.type == PropertyNotify && event.xproperty.atom == resourceManager) changed = true;
      }
      if (IsLost(display.get())) break;
      if (changed) {
        const unsigned int dpi = ReadResourceDpi(display.get(), root, resourceManager);
        if (dpi != last) callback_(context_, dpi);
        last = dpi;
      }
      const int ready = poll(fds, 2, 1000);
      if (ready < 0 && errno != EINTR) break;
      // Any activity on the eventfd means the destructor asked the watcher to stop.
      if (fds[1].revents) break;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        ReportHangUp(display.get());
        break;
      }
    }
    connected_ = false;
  }

  std::string displayName_;
  int stop_ = -1;
  std::thread thread_;
  std::atomic<bool> connected_{false};
  Callback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace

// Wraps the main connection so the header need not name Xlib types; every query method takes
// mutex_ before using it.
struct X11DisplaySystem::Connection {
  DisplayPtr display;
};

X11DisplaySystem::X11DisplaySystem(std::string displayName)
    : displayName_(std::move(displayName)), main_(std::make_unique<Connection>()) {
  // A failed open leaves display null; IsOpen reports it and each query then returns its empty
  // answer.
  main_->display = OpenConnection(displayName_);
}

X11DisplaySystem::~X11DisplaySystem() = default;

bool X11DisplaySystem::IsOpen() const { return main_->display != nullptr; }

WindowId X11DisplaySystem::DesktopWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = main_->display.get();
  return display ? DefaultRootWindow(display) : 0;
}

std::wstring X11DisplaySystem::PrimaryDisplayName() {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = main_->display.get();
  if (!display) return {};
  // front() cannot fail: ActiveOutputs always returns at least one output, the primary first.
  return ActiveOutputs(display).front().name;
}

std::optional<DisplayMode> X11DisplaySystem::CurrentSettings(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = main_->display.get();
  if (!display) return std::nullopt;
  for (const Output& output : ActiveOutputs(display)) {
    // An empty name selects the output marked primary, which ActiveOutputs guarantees exists.
    if (name.empty() ? output.primary : output.name == name) {
      return DisplayMode{output.rect, output.orientation};
    }
  }
  return std::nullopt;
}

DisplayConfig X11DisplaySystem::QueryDisplayConfig() {
  std::lock_guard<std::mutex> lock(mutex_);
  DisplayConfig config;
  Display* display = main_->display.get();
  if (!display) return config;
  for (const Output& output : ActiveOutputs(display)) {
    // One path per output: the target is the RandR output id (0 for the whole-screen case) and the
    // source index is the output's own position in sourceModes.
    config.paths.push_back(DisplayPath{static_cast<std::uint32_t>(output.id),
                                       static_cast<std::uint32_t>(config.sourceModes.size())});
    config.sourceModes.push_back(output.rect);
  }
  return config;
}

std::vector<Rect> X11DisplaySystem::Monitors() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Rect> rects;
  Display* display = main_->display.get();
  if (!display) return rects;
  for (const Output& output : ActiveOutputs(display)) rects.push_back(output.rect);
  return rects;
}

double X11DisplaySystem::SystemDpi() {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = main_->display.get();
  if (!display) return 96.0;
  return ReadResourceDpi(display, DefaultRootWindow(display),
                         XInternAtom(display, "RESOURCE_MANAGER", False));
}

namespace {

// A window that is gone raises an X error, which the trap turns into false.
bool QueryWindowAttributes(Display* display, WindowId window, XWindowAttributes* attributes) {
  if (!display || window == 0) return false;
  ErrorTrap trap(display);
  const Status status = XGetWindowAttributes(display, static_cast<Window>(window), attributes);
  return !trap.Failed() && status != 0;
}

}  // namespace

bool X11DisplaySystem::IsWindow(WindowId window) {
  std::lock_guard<std::mutex> lock(mutex_);
  XWindowAttributes attributes;
  return QueryWindowAttributes(main_->display.get(), window, &attributes);
}

bool X11DisplaySystem::IsWindowVisible(WindowId window) {
  std::lock_guard<std::mutex> lock(mutex_);
  XWindowAttributes attributes;
  return QueryWindowAttributes(main_->display.get(), window, &attributes) &&
         attributes.map_state == IsViewable;
}

bool X11DisplaySystem::IsIconic(WindowId window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = main_->display.get();
  if (!display || window == 0) return false;
  // WM_STATE is set by the window manager; its first 32-bit item is the window's state, compared
  // with IconicState. A window without it reads as not iconic.
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display);
  const int status = XGetWindowProperty(display, static_cast<Window>(window), wmState, 0, 2, False,
                                        wmState, &type, &format, &items, &after, &data);
  bool iconic = false;
  if (!trap.Failed() && status == Success && data && format == 32 && items >= 1) {
    iconic = reinterpret_cast<const long*>(data)[0] == IconicState;
  }
  if (data) XFree(data);
  return iconic;
}

std::optional<Rect> X11DisplaySystem::GetWindowRect(WindowId window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = main_->display.get();
  if (!display || window == 0) return std::nullopt;
  // Both requests are checked by one trap, so a window that vanished between them still yields no
  // rectangle.
  ErrorTrap trap(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, static_cast<Window>(window), &attributes)) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  // Translates the window's origin into root coordinates; the result is that point plus the
  // window's width and height from its attributes.
  XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), 0, 0, &x,
                        &y, &child);
  if (trap.Failed()) return std::nullopt;
  return Rect{x, y, x + attributes.width, y + attributes.height};
}

std::optional<CursorImage> X11DisplaySystem::GetCursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* display = main_->display.get();
  int eventBase = 0;
  int errorBase = 0;
  if (!display || !XFixesQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
  ErrorTrap trap(display);
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (trap.Failed() || !image) return std::nullopt;
  CursorImage cursor;
  cursor.x = image->x;
  cursor.y = image->y;
  cursor.xHotspot = image->xhot;
  cursor.yHotspot = image->yhot;
  cursor.maskWidth = image->width;
  cursor.maskHeight = image->height;
  // Mask rows are padded to 16-bit words. Example: width 20 gives (35 / 16) * 2 = 4 bytes per row;
  // width 32 also gives 4.
  cursor.maskBytesPerRow = ((image->width + 15) / 16) * 2;
  cursor.maskBits.assign(std::size_t(cursor.maskBytesPerRow) * image->height, 0);
  cursor.colourPixels.resize(std::size_t(image->width) * image->height);
  for (int r = 0; r < image->height; ++r) {
    for (int c = 0; c < image->width; ++c) {
      // XFixes pixels are premultiplied; the blend takes straight alpha.
      const auto argb = static_cast<std::uint32_t>(image->pixels[std::size_t(r) * image->width + c]);
      const std::uint32_t alpha = argb >> 24;
      std::uint32_t straight = 0;
      if (alpha != 0) {
        const auto channel = [&](int shift) {
          // Divides out alpha, capped at 255. Example: alpha 128 with a red of 64 gives 64 * 255 /
          // 128 = 127.
          const std::uint32_t value = ((argb >> shift) & 0xFF) * 255 / alpha;
          return std::min<std::uint32_t>(value, 255) << shift;
        };
        straight = alpha << 24 | channel(16) | channel(8) | channel(0);
      } else {
        // A fully transparent pixel keeps colour 0 and sets its AND-mask bit, most significant bit
        // first: column 10 sets bit 0x20 of the row's second byte.
        cursor.maskBits[std::size_t(r) * cursor.maskBytesPerRow + c / 8] |=
            static_cast<std::uint8_t>(0x80u >> (c % 8));
      }
      cursor.colourPixels[std::size_t(r) * image->width + c] = straight;
    }
  }
  XFree(image);
  return cursor;
}

// Each duplication opens its own connection, so mutex_ is not taken; an empty name is refused
// without asking the server.
std::unique_ptr<DesktopDuplication> X11DisplaySystem::DuplicateOutput(const std::wstring& deviceName) {
  if (deviceName.empty() || !IsOpen()) return nullptr;
  return X11Duplication::Open(displayName_, deviceName);
}

std::unique_ptr<FrontBuffer> X11DisplaySystem::OpenFrontBuffer(std::size_t monitorIndex) {
  // Monitors takes mutex_ itself, so the index is checked against the current layout before a new
  // connection is opened for the reads.
  const std::vector<Rect> monitors = Monitors();
  if (monitorIndex >= monitors.size()) return nullptr;
  DisplayPtr display = OpenConnection(displayName_);
  if (!display || !IsBgra32(display.get())) return nullptr;
  return std::make_unique<X11FrontBuffer>(std::move(display), monitors[monitorIndex]);
}

std::unique_ptr<WindowImage> X11DisplaySystem::OpenWindowImage(WindowId window) {
  // Checks the window on the main connection first; the image itself is read through a separate
  // xcb connection.
  if (!IsWindow(window)) return nullptr;
  return X11WindowImage::Open(displayName_, static_cast<Window>(window));
}

std::unique_ptr<ScaleLink> X11DisplaySystem::OpenScaleLink() {
  return std::make_unique<X11ScaleLink>(displayName_);
}

// Replacing the handler under the table's lock means OnIoError, which calls it under the same
// lock, never runs a handler after it has been removed.
void SetX11ConnectionLostHandler(std::function<void()> handler) {
  {
    Connections& connections = OurConnections();
    std::lock_guard<std::mutex> lock(connections.mutex);
    connections.lostHandler = std::move(handler);
  }
  // Taken again: a toolkit that set its own handler since keeps it for its
  // connections only.
  InstallErrorHandlerOnce();
  TakeIoErrors();
}

}  // namespace platform::display
