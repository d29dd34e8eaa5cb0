// The top layer on an X display, through a libxcb connection of its own: no
// global error handler is involved, and the replies of one look at the
// stacking come back together.
#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>

#include "platform/log/logging.h"
#include "platform/ui/session_lock.h"
#include "platform/ui/top_layer.h"

namespace platform::ui {
namespace {

template <class Reply>
struct ReplyFree {
  void operator()(Reply* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, ReplyFree<Reply>>;

// How often a cover of every monitor is looked at again while it lasts.
constexpr int kCoverLookMs = 300;

// The kept windows are raised again at once up to this many times, then
// once each kRaiseEvery: a window that raises itself over them whenever
// covered gets a few raises a second, not one for each of its own.
constexpr int kRaiseBurst = 4;
constexpr std::chrono::milliseconds kRaiseEvery(500);

// How deep under a window of the root the manager puts the program's window
// in its frame (icewm: frame, container, program).
constexpr int kFrameDepth = 3;

// The root's children, bottom to top, and where the monitors lie.
struct Desktop {
  std::vector<StackedWindow> stack;
  std::vector<QRect> monitors;
};

std::string Ids(const std::vector<std::uint64_t>& windows) {
  std::ostringstream ids;
  for (std::uint64_t window : windows) ids << (ids.tellp() > 0 ? " " : "") << "0x" << std::hex << window;
  return ids.str();
}

class X11TopLayer : public TopLayer {
 public:
  X11TopLayer(xcb_connection_t* connection, const xcb_screen_t& screen)
      : connection_(connection),
        root_(screen.root),
        // The server gives every program's ids the same mask: the bits
        // outside it tell the program.
        programBits_(~static_cast<std::uint64_t>(xcb_get_setup(connection)->resource_id_mask)),
        screen_(0, 0, screen.width_in_pixels, screen.height_in_pixels),
        watch_(xcb_get_file_descriptor(connection), QSocketNotifier::Read) {
    // Every map, unmap, move and restack of the root's children is told,
    // and every change of the screen's size or of its monitors (RandR tells
    // a monitor set or removed as a change of the root's configuration).
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    ListenToScreenSaver();
    MakeGrabProbe();
    wmState_ = Atom("WM_STATE");
    managerCheck_ = Atom("_NET_SUPPORTING_WM_CHECK");
    randr_ = HasRandrMonitors();
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection_, &xcb_shape_id);
    shape_ = shape != nullptr && shape->present != 0;
    xcb_flush(connection_);
    QObject::connect(&watch_, &QSocketNotifier::activated, [this] { TakeEvents(); });
    coverLook_.setInterval(kCoverLookMs);
    QObject::connect(&coverLook_, &QTimer::timeout, [this] {
      coverAged_ = true;
      Look();
      TakeEvents();
    });
    raiseLater_.setSingleShot(true);
    QObject::connect(&raiseLater_, &QTimer::timeout, [this] {
      Look();
      TakeEvents();
    });
    sessionWord_ = ListenToSessionLock(SessionBusAddress(), [this] {
      Look();
      TakeEvents();
    });
  }

  ~X11TopLayer() override {
    sessionWord_.reset();
    coverLook_.stop();
    raiseLater_.stop();
    watch_.setEnabled(false);
    xcb_disconnect(connection_);
  }

  void Keep(std::uint64_t window) override {
    kept_.insert(window);
    Look(window);
    TakeEvents();
  }

  void Release(std::uint64_t window) override {
    kept_.erase(window);
    withheld_.erase(window);
  }
  bool IsKept(std::uint64_t window) const override { return kept_.count(window) != 0; }
  bool ScreenLocked() const override { return locked_; }

 private:
  // The X server's own screen saver (and a screen saver program that uses
  // its extension) says when it is shown.
  void ListenToScreenSaver() {
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection_, &xcb_screensaver_id);
    if (extension == nullptr || extension->present == 0) return;
    saverNotify_ = static_cast<std::uint8_t>(extension->first_event + XCB_SCREENSAVER_NOTIFY);
    xcb_screensaver_select_input(connection_, root_, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    ReplyPtr<xcb_screensaver_query_info_reply_t> info(xcb_screensaver_query_info_reply(
        connection_, xcb_screensaver_query_info(connection_, root_), nullptr));
    saverShown_ = info && SaverShown(info->state);
  }

  static bool SaverShown(std::uint8_t state) {
    return state == XCB_SCREENSAVER_STATE_ON || state == XCB_SCREENSAVER_STATE_CYCLE;
  }

  // A window of our own that is never shown: the X server refuses a grab of
  // it in any case, and first says whether another program holds the device
  // (before it looks whether the window is shown), so asking never takes the
  // keyboard or the pointer from the user.
  void MakeGrabProbe() {
    grabProbe_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, 0, grabProbe_, root_, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  }

  // Whether another program holds both the keyboard and the pointer.
  bool InputHeldByAnother() {
    const xcb_grab_keyboard_cookie_t keyboard = xcb_grab_keyboard(
        connection_, 0, grabProbe_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    const xcb_grab_pointer_cookie_t pointer =
        xcb_grab_pointer(connection_, 0, grabProbe_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    ReplyPtr<xcb_grab_keyboard_reply_t> keyboardHeld(
        xcb_grab_keyboard_reply(connection_, keyboard, nullptr));
    ReplyPtr<xcb_grab_pointer_reply_t> pointerHeld(xcb_grab_pointer_reply(connection_, pointer, nullptr));
    // Never granted for a window not shown; let go at once all the same,
    // should a server ever grant it.
    if (keyboardHeld && keyboardHeld->status == XCB_GRAB_STATUS_SUCCESS) {
      xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    }
    if (pointerHeld && pointerHeld->status == XCB_GRAB_STATUS_SUCCESS) {
      xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    }
    return keyboardHeld && keyboardHeld->status == XCB_GRAB_STATUS_ALREADY_GRABBED && pointerHeld &&
           pointerHeld->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  }

  xcb_atom_t Atom(const char* name) {
    ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return atom ? atom->atom : XCB_NONE;
  }

  // RandR 1.5 or later tells the monitors.
  bool HasRandrMonitors() {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) return false;
    ReplyPtr<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
    return version && (version->major_version > 1 ||
                       (version->major_version == 1 && version->minor_version >= 5));
  }

  // Events the replies brought in wait in the connection's queue, where the
  // socket watch does not see them: every look at the stacking is followed
  // by taking what queued meanwhile.
  void TakeEvents() {
    for (;;) {
      bool changed = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        changed = Hear(*event) || changed;
        std::free(event);
      }
      if (xcb_connection_has_error(connection_)) {
        // The display is gone; the program's own handling of that goes on.
        watch_.setEnabled(false);
        return;
      }
      if (!changed || (kept_.empty() && !Watched())) return;
      Look();
    }
  }

  // Whether the event may change what covers the kept windows or whether
  // the screen is locked: a window shown, or one other than a kept one
  // hidden or restacked, the screen or its monitors changed, or the screen
  // saver shown or gone. A window is made on top of its siblings, not
  // shown there: a kept one made early may be shown under windows made
  // since. The kept ones' restacking and withholding (the changes made here
  // among them) never lead to a look, so looks never answer each other.
  bool Hear(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7F;
    if (saverNotify_ != 0 && type == saverNotify_) {
      saverShown_ = SaverShown(reinterpret_cast<const xcb_screensaver_notify_event_t&>(event).state);
      return true;
    }
    switch (type) {
      case XCB_MAP_NOTIFY: {
        const xcb_window_t window = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
        if (locked_ && withheld_.count(window) != 0) {
          // Shown by its program while the screen is locked: below the
          // locker (where it was put before), and off the screen again.
          xcb_unmap_window(connection_, window);
          xcb_flush(connection_);
          return false;
        }
        return true;
      }
      case XCB_UNMAP_NOTIFY:
        return kept_.count(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window) == 0;
      case XCB_CONFIGURE_NOTIFY:
        return kept_.count(reinterpret_cast<const xcb_configure_notify_event_t&>(event).window) == 0;
      case XCB_CIRCULATE_NOTIFY:
        return kept_.count(reinterpret_cast<const xcb_circulate_notify_event_t&>(event).window) == 0;
      default:
        return false;
    }
  }

  Desktop Stacking() {
    Desktop desktop;
    // The screen's size may have changed since (a display plugged in).
    const xcb_get_geometry_cookie_t screen = xcb_get_geometry(connection_, root_);
    const xcb_get_property_cookie_t managerCheck = CheckWindow(root_);
    xcb_randr_get_monitors_cookie_t monitors{};
    if (randr_) monitors = xcb_randr_get_monitors(connection_, root_, 1);
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (ReplyPtr<xcb_get_geometry_reply_t> root{xcb_get_geometry_reply(connection_, screen, nullptr)}) {
      screen_ = QRect(0, 0, root->width, root->height);
    }
    if (randr_) {
      if (ReplyPtr<xcb_randr_get_monitors_reply_t> reply{
              xcb_randr_get_monitors_reply(connection_, monitors, nullptr)}) {
        for (auto monitor = xcb_randr_get_monitors_monitors_iterator(reply.get()); monitor.rem > 0;
             xcb_randr_monitor_info_next(&monitor)) {
          desktop.monitors.emplace_back(monitor.data->x, monitor.data->y, monitor.data->width,
                                        monitor.data->height);
        }
      }
    }
    if (desktop.monitors.empty()) desktop.monitors.push_back(screen_);
    const std::uint64_t managersProgram = ManagersProgram(managerCheck);
    if (!tree) return desktop;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
      attributes.push_back(xcb_get_window_attributes(connection_, children[i]));
      geometries.push_back(xcb_get_geometry(connection_, children[i]));
    }
    // A window that went meanwhile has no replies and is left out.
    for (int i = 0; i < count; ++i) {
      ReplyPtr<xcb_get_window_attributes_reply_t> attribute(
          xcb_get_window_attributes_reply(connection_, attributes[i], nullptr));
      ReplyPtr<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(connection_, geometries[i], nullptr));
      if (!attribute || !geometry) continue;
      const int border = 2 * geometry->border_width;
      // An input-only window draws nothing, so it covers nothing.
      const bool shown = attribute->map_state == XCB_MAP_STATE_VIEWABLE &&
                         attribute->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
      desktop.stack.push_back({children[i],
                               QRect(geometry->x, geometry->y, geometry->width + border,
                                     geometry->height + border),
                               shown, attribute->override_redirect != 0, false, false,
                               children[i] & programBits_,
                               managersProgram != 0 && (children[i] & programBits_) == managersProgram});
    }
    LearnUnmanaged(desktop.stack);
    return desktop;
  }

  xcb_get_property_cookie_t CheckWindow(xcb_window_t window) {
    return xcb_get_property(connection_, 0, window, managerCheck_, XCB_ATOM_WINDOW, 0, 1);
  }

  // The window manager's program: the one that made the window the root
  // names as the manager's, which names itself too while it lasts (a stale
  // name after a manager ended names another window or none). 0 without a
  // manager.
  std::uint64_t ManagersProgram(xcb_get_property_cookie_t rootsWord) {
    const auto named = [&](xcb_get_property_cookie_t cookie) -> xcb_window_t {
      ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
      if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
          xcb_get_property_value_length(reply.get()) < 4) {
        return XCB_NONE;
      }
      return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    };
    const xcb_window_t check = named(rootsWord);
    if (check == XCB_NONE || named(CheckWindow(check)) != check) return 0;
    return check & programBits_;
  }

  // Of the shown windows no manager manages (kept ones aside): which are the
  // manager's frames, and which take no clicks.
  void LearnUnmanaged(std::vector<StackedWindow>& stack) {
    std::vector<StackedWindow*> unmanaged;
    for (StackedWindow& window : stack) {
      if (window.shown && window.unmanaged && kept_.count(window.id) == 0) unmanaged.push_back(&window);
    }
    std::vector<xcb_shape_get_rectangles_cookie_t> inputs;
    if (shape_) {
      for (const StackedWindow* window : unmanaged) {
        inputs.push_back(xcb_shape_get_rectangles(connection_, static_cast<xcb_window_t>(window->id),
                                                  XCB_SHAPE_SK_INPUT));
      }
    }
    const std::set<std::uint64_t> frames = HoldingManagedWindows(unmanaged);
    for (std::size_t i = 0; i < unmanaged.size(); ++i) {
      unmanaged[i]->holdsClient = frames.count(unmanaged[i]->id) != 0;
      if (!shape_) continue;
      ReplyPtr<xcb_shape_get_rectangles_reply_t> input(
          xcb_shape_get_rectangles_reply(connection_, inputs[i], nullptr));
      unmanaged[i]->clickThrough = input && input->rectangles_len == 0;
    }
  }

  // The windows that hold, a few levels down, one that a window manager
  // manages: one it has given a WM_STATE.
  std::set<std::uint64_t> HoldingManagedWindows(const std::vector<StackedWindow*>& windows) {
    std::set<std::uint64_t> holding;
    if (wmState_ == XCB_NONE) return holding;
    // (window of the root, window under it) of one level.
    std::vector<std::pair<std::uint64_t, xcb_window_t>> level;
    for (const StackedWindow* window : windows) {
      level.emplace_back(window->id, static_cast<xcb_window_t>(window->id));
    }
    for (int depth = 0; depth < kFrameDepth && !level.empty(); ++depth) {
      std::vector<xcb_query_tree_cookie_t> trees;
      for (const auto& one : level) trees.push_back(xcb_query_tree(connection_, one.second));
      std::vector<std::pair<std::uint64_t, xcb_window_t>> below;
      for (std::size_t i = 0; i < level.size(); ++i) {
        ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, trees[i], nullptr));
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int child = 0; child < xcb_query_tree_children_length(tree.get()); ++child) {
          below.emplace_back(level[i].first, children[child]);
        }
      }
      std::vector<xcb_get_property_cookie_t> states;
      for (const auto& one : below) {
        states.push_back(xcb_get_property(connection_, 0, one.second, wmState_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
      }
      for (std::size_t i = 0; i < below.size(); ++i) {
        ReplyPtr<xcb_get_property_reply_t> state(xcb_get_property_reply(connection_, states[i], nullptr));
        if (state && state->type != XCB_NONE) holding.insert(below[i].first);
      }
      below.erase(std::remove_if(below.begin(), below.end(),
                                 [&](const auto& one) { return holding.count(one.first) != 0; }),
                  below.end());
      level = std::move(below);
    }
    return holding;
  }

  // Learns whether the screen is locked, withholds the kept windows or puts
  // them back, and raises the covered ones. A window about to be shown by
  // its program is first put where a raise would put it, not left on top
  // of its siblings, which may be a locker's window.
  void Look(std::uint64_t showing = 0) {
    if (kept_.empty() && !Watched()) {
      cover_.clear();
      coverLook_.stop();
      raiseLater_.stop();
      return;
    }
    const Desktop desktop = Stacking();
    const std::vector<StackedWindow>& stack = desktop.stack;
    const StackingLock stacking = LockedByStacking(stack, kept_, desktop.monitors, InputHeldByAnother());
    const bool sessionSaysLocked = sessionWord_ && sessionWord_->Locked();
    locked_ = saverShown_ || sessionSaysLocked || stacking.locked;
    const std::vector<std::uint64_t> passed = PassedCover(stacking);
    Say(sessionSaysLocked, stacking);
    if (locked_) {
      Withhold(stack, stacking.cover);
    } else {
      PutBack(stack, passed, showing);
    }
    if (showing != 0) {
      // Done before the program's own connection asks to show it.
      ReplyPtr<xcb_get_input_focus_reply_t> done(
          xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    xcb_flush(connection_);
    Learnt(locked_);
  }

  void LookSoon() override {
    QTimer::singleShot(0, &watch_, [this] {
      Look();
      TakeEvents();
    });
  }

  // Off the screen, and stacked under the lock, should their program show
  // them meanwhile. Each is restacked when it comes to be withheld or lies
  // over the lock's cover, not at every look: a locker that raises itself
  // whenever a window is restacked would answer every look.
  void Withhold(const std::vector<StackedWindow>& stack, const std::vector<std::uint64_t>& cover) {
    std::vector<StackedWindow> withheld = stack;
    for (StackedWindow& window : withheld) {
      if (kept_.count(window.id) != 0) window.shown = false;
    }
    std::uint64_t below = RaiseAbove(withheld, kept_);
    bool overTheCover = false;
    for (const StackedWindow& window : stack) {
      if (std::find(cover.begin(), cover.end(), window.id) != cover.end()) overTheCover = true;
      if (kept_.count(window.id) == 0) continue;
      if (window.shown) xcb_unmap_window(connection_, static_cast<xcb_window_t>(window.id));
      if (withheld_.insert(window.id).second || overTheCover) StackAbove(window.id, below);
      below = window.id;
    }
    withheld_.insert(kept_.begin(), kept_.end());
  }

  void PutBack(const std::vector<StackedWindow>& stack, const std::vector<std::uint64_t>& passed,
               std::uint64_t showing) {
    std::uint64_t below = RaiseAbove(stack, kept_, passed);
    if (showing != 0 && !Shown(stack, showing)) StackAbove(showing, below);
    // Back where they stood among themselves, above the program.
    for (const StackedWindow& window : stack) {
      if (withheld_.count(window.id) == 0) continue;
      StackAbove(window.id, below);
      xcb_map_window(connection_, static_cast<xcb_window_t>(window.id));
      below = window.id;
    }
    withheld_.clear();
    const std::vector<std::uint64_t> covered = CoveredWindows(stack, kept_, passed);
    if (covered.empty() || !MayRaise()) return;
    for (std::uint64_t window : covered) {
      StackAbove(window, below);
      below = window;
    }
  }

  // Whether the covered kept windows may be raised now; if not, they are
  // looked at again when they may.
  bool MayRaise() {
    const auto now = std::chrono::steady_clock::now();
    if (raisesBounded_ && raises_.Rested(now)) raisesBounded_ = false;
    if (raises_.Take(now)) return true;
    if (!raisesBounded_) {
      raisesBounded_ = true;
      TLOG(1) << "Kept windows raised again too often: a window comes over them as soon as they are "
                 "raised; they are raised at most "
              << 1000 / kRaiseEvery.count() << " times a second while it does";
    }
    if (!raiseLater_.isActive()) raiseLater_.start(raises_.UntilNext(now));
    return false;
  }

  // A cover of every monitor is looked at again while it lasts, as it may
  // come to hold the keyboard and the pointer or let them go without a word
  // (a locker may show its window before it takes them; a kiosk program's
  // menu holds them while open). Covers that lock nothing, of every monitor
  // or of one, are passed over (the kept windows go above them) from the
  // first look after their showing: a locker may show one monitor's window
  // before the other's.
  std::vector<std::uint64_t> PassedCover(const StackingLock& stacking) {
    std::vector<std::uint64_t> covers = stacking.cover;
    for (std::uint64_t window : stacking.monitorCovers) {
      if (std::find(covers.begin(), covers.end(), window) == covers.end()) covers.push_back(window);
    }
    if (covers.empty()) {
      cover_.clear();
      coverLook_.stop();
      return {};
    }
    if (covers != cover_) {
      cover_ = covers;
      coverAged_ = false;
      coverLook_.start();
    } else if (coverAged_ && stacking.cover.empty()) {
      // Without a cover of every monitor, a grab locks nothing, and every
      // change of the covers comes with an event.
      coverLook_.stop();
    }
    return stacking.locked || !coverAged_ ? std::vector<std::uint64_t>{} : cover_;
  }

  // Logs why the kept windows are withheld or shown, once each time that
  // changes.
  void Say(bool sessionSaysLocked, const StackingLock& stacking) {
    std::string why;
    if (saverShown_) {
      why = "withheld: the X screen saver is shown";
    } else if (sessionSaysLocked) {
      why = "withheld: the desktop's screen saver service says the screen is locked";
    } else if (stacking.locked) {
      why = "withheld: windows no window manager manages (" + Ids(stacking.cover) +
            ") cover every monitor above the user's programs while the keyboard and the pointer are held";
    } else if (!stacking.cover.empty()) {
      why = "shown: windows no window manager manages (" + Ids(stacking.cover) +
            ") cover every monitor, but the keyboard and the pointer are not both held: no lock";
    } else {
      why = "shown: nothing locks the screen";
    }
    if (why == said_) return;
    said_ = why;
    TLOG(1) << "Kept windows " << why;
  }
  static bool Shown(const std::vector<StackedWindow>& stack, std::uint64_t window) {
    return std::any_of(stack.begin(), stack.end(),
                       [&](const StackedWindow& one) { return one.id == window && one.shown; });
  }

  // Just above the sibling, or at the bottom without one.
  void StackAbove(std::uint64_t window, std::uint64_t sibling) {
    if (sibling == 0) {
      const std::uint32_t bottom = XCB_STACK_MODE_BELOW;
      xcb_configure_window(connection_, static_cast<xcb_window_t>(window),
                           XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
      return;
    }
    const std::uint32_t values[] = {static_cast<std::uint32_t>(sibling), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, static_cast<xcb_window_t>(window),
                         XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::uint64_t programBits_;
  xcb_window_t grabProbe_ = XCB_NONE;
  xcb_atom_t wmState_ = XCB_NONE;
  xcb_atom_t managerCheck_ = XCB_NONE;
  bool randr_ = false;
  bool shape_ = false;
  QRect screen_;
  QSocketNotifier watch_;
  std::unique_ptr<SessionLockWord> sessionWord_;
  std::uint8_t saverNotify_ = 0;
  bool saverShown_ = false;
  bool locked_ = false;
  std::set<std::uint64_t> kept_;
  // Kept windows taken off the screen while it is locked.
  std::set<std::uint64_t> withheld_;
  // A cover of every monitor, looked at again while it lasts; passed over
  // once aged, while it holds neither the keyboard nor the pointer.
  std::vector<std::uint64_t> cover_;
  bool coverAged_ = false;
  QTimer coverLook_;
  RaiseBudget raises_{kRaiseBurst, kRaiseEvery};
  // Raises refused, and logged so, until the budget has rested.
  bool raisesBounded_ = false;
  QTimer raiseLater_;
  // Why the kept windows are withheld or shown, as last logged.
  std::string said_ = "shown: nothing locks the screen";
};

}  // namespace

std::unique_ptr<TopLayer> ConnectX11TopLayer(const std::string& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<X11TopLayer>(connection, *screens.data);
}

}  // namespace platform::ui
