// The compositing manager's presence on an X display, over libxcb
// connections of its own: a short one for each question (a few a minute at
// most, nothing left open between two), and one for each watch, told by the
// X fixes extension when the selection's owner changes.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

#include <QSocketNotifier>

#include "platform/ui/compositor.h"

namespace platform::ui {
namespace {

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct Free {
  void operator()(void* reply) const { std::free(reply); }
};

// A connection to the display and its default screen's compositing
// selection, which a compositing manager owns for as long as it runs.
struct Selection {
  Connection connection;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t atom = XCB_NONE;
};

std::optional<Selection> ConnectToSelection(const std::string& displayName) {
  int screen = 0;
  Connection connection(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen));
  if (xcb_connection_has_error(connection.get())) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::nullopt;
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  const std::unique_ptr<xcb_intern_atom_reply_t, Free> atom(xcb_intern_atom_reply(
      connection.get(),
      xcb_intern_atom(connection.get(), 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr));
  if (!atom) return std::nullopt;
  return Selection{std::move(connection), screens.data->root, atom->atom};
}

class X11CompositorWatch : public CompositorWatch {
 public:
  X11CompositorWatch(Selection selection, std::uint8_t firstEvent, std::function<void()> changed)
      : selection_(std::move(selection)),
        ownerChanged_(static_cast<std::uint8_t>(firstEvent + XCB_XFIXES_SELECTION_NOTIFY)),
        changed_(std::move(changed)),
        watch_(xcb_get_file_descriptor(selection_.connection.get()), QSocketNotifier::Read) {
    // A new owner, and the owner's window or connection gone (a compositor
    // ended, killed included).
    xcb_xfixes_select_selection_input(selection_.connection.get(), selection_.root, selection_.atom,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(selection_.connection.get());
    QObject::connect(&watch_, &QSocketNotifier::activated, [this] { TakeEvents(); });
  }

  ~X11CompositorWatch() override { watch_.setEnabled(false); }

 private:
  void TakeEvents() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(selection_.connection.get())) {
      changed = changed || (event->response_type & 0x7F) == ownerChanged_;
      std::free(event);
    }
    // The display is gone; the program's own handling of that goes on.
    if (xcb_connection_has_error(selection_.connection.get())) watch_.setEnabled(false);
    if (changed) changed_();
  }

  const Selection selection_;
  const std::uint8_t ownerChanged_;
  const std::function<void()> changed_;
  QSocketNotifier watch_;
};

}  // namespace

std::optional<bool> X11CompositorRuns(const std::string& displayName) {
  const std::optional<Selection> selection = ConnectToSelection(displayName);
  if (!selection) return std::nullopt;
  xcb_connection_t* connection = selection->connection.get();
  const std::unique_ptr<xcb_get_selection_owner_reply_t, Free> owner(xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection->atom), nullptr));
  if (!owner) return std::nullopt;
  return owner->owner != XCB_NONE;
}

std::unique_ptr<CompositorWatch> WatchX11Compositor(const std::string& displayName,
                                                    std::function<void()> changed) {
  std::optional<Selection> selection = ConnectToSelection(displayName);
  if (!selection) return nullptr;
  xcb_connection_t* connection = selection->connection.get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (extension == nullptr || extension->present == 0) return nullptr;
  // The extension answers a client only after it has said which version it
  // speaks.
  const std::unique_ptr<xcb_xfixes_query_version_reply_t, Free> version(
      xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 1, 0), nullptr));
  if (!version) return nullptr;
  return std::make_unique<X11CompositorWatch>(std::move(*selection), extension->first_event,
                                              std::move(changed));
}

}  // namespace platform::ui
