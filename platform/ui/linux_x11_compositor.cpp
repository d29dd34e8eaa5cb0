// The compositing manager's presence on an X display, asked over a short
// libxcb connection of its own: the question comes a few times a minute at
// most, and nothing is left open between two of them.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/ui/compositor.h"

namespace platform::ui {
namespace {

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

struct Free {
  void operator()(void* reply) const { std::free(reply); }
};

}  // namespace

std::optional<bool> X11CompositorRuns(const std::string& displayName) {
  int screen = 0;
  const std::unique_ptr<xcb_connection_t, Disconnect> connection(
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen));
  if (xcb_connection_has_error(connection.get())) return std::nullopt;
  // A compositing manager owns this selection for as long as it runs.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
  const std::unique_ptr<xcb_intern_atom_reply_t, Free> atom(xcb_intern_atom_reply(
      connection.get(),
      xcb_intern_atom(connection.get(), 0, static_cast<std::uint16_t>(selection.size()),
                      selection.c_str()),
      nullptr));
  if (!atom) return std::nullopt;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, Free> owner(xcb_get_selection_owner_reply(
      connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr));
  if (!owner) return std::nullopt;
  return owner->owner != XCB_NONE;
}

}  // namespace platform::ui
