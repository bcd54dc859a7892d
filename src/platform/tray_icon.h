#pragma once
// The notification-area icon: an icon with a tooltip, a left-click action and a context
// menu whose items are asked for each time the menu opens (so labels and check marks
// follow the state they show). On Linux it is a StatusNotifierItem with a D-Bus menu,
// shown by whatever tray host the desktop runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

struct TrayMenuItem {
  int id = 0;  // the command reported when chosen; 0 for a separator
  std::string label;
  bool separator = false;
  bool checkable = false;
  bool checked = false;
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayIconCallbacks {
  std::function<std::vector<TrayMenuItem>()> menu;  // the items, in order, right now
  std::function<void()> activate;                   // primary (left) click
  std::function<void(int id)> command;              // a menu item was chosen
};

struct TrayIconOptions {
  std::string title;     // tooltip and accessible name
  std::string iconName;  // icon theme name
  std::string iconThemePath;  // extra folder searched for iconName; may be empty
};

class TrayIconHost {
 public:
  virtual ~TrayIconHost() = default;
  // Shows the icon. An error when there is no session bus, or when the desktop has no tray
  // host yet (the icon then appears when one starts). Callbacks run on the icon's own
  // thread.
  virtual Status show(const TrayIconOptions& options, TrayIconCallbacks callbacks) = 0;
  // Removes the icon; nothing when none is shown.
  virtual void remove() = 0;
};

// The StatusNotifierItem icon on the session bus ($DBUS_SESSION_BUS_ADDRESS).
std::unique_ptr<TrayIconHost> CreateTrayIconHost();

}  // namespace parlune
