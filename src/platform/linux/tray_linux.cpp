// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu on the session
// bus, the protocol the tray hosts of KDE, GNOME (AppIndicator extension), Xfce, LXQt and
// the wlroots bars speak. The item registers with org.kde.StatusNotifierWatcher and again
// whenever a new watcher appears (a restarted panel). The bus is driven by one thread
// that owns it after show(), so every callback runs there.

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "core/go_format.h"
#include "core/logging.h"
#include "platform/tray_icon.h"

namespace parlune {
namespace {

// Hosts look under this path when an item registers with its bus name alone, as
// registerWithWatcher does, so it cannot be changed freely.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Hosts learn this path from the item's Menu property.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Menu entries that carry no command (separators) get ids from here on, so every entry
// has the unique id the menu protocol asks for.
constexpr int kFirstSeparatorId = 100000;

// Prefers the message that came over the bus and falls back to the text for the code. sd-bus
// returns negative errno values, hence the minus sign.
std::string busErrorText(int code, const sd_bus_error* error) {
  if (error && sd_bus_error_is_set(error) && error->message) return error->message;
  return std::strerror(-code);
}

// dbusmenu ids of the current items, in order.
int menuId(const TrayMenuItem& item, std::size_t index) {
  // A separator at index 2 gets 100002, while a command keeps its own id. A separator's id
  // therefore shifts when entries before it come or go.
  return item.separator ? kFirstSeparatorId + static_cast<int>(index) : item.id;
}

// Publishes two objects on one connection, the item and its menu, whose static handlers get this
// instance back through userdata. show() sets up the bus on the caller's thread and then leaves it
// to the loop thread; remove() joins that thread before it closes the connection. The menu is not
// cached: each layout or property request asks callbacks_.menu again, so a command's id must keep
// its meaning from the time the host fetched the menu until the click arrives.
class StatusNotifierTrayIcon final : public TrayIconHost {
 public:
  // The loop thread works on this object, so it must have ended before the members go.
  ~StatusNotifierTrayIcon() override { remove(); }

  // A second call replaces the earlier icon. An Error has two meanings: if the bus could not be
  // opened or the objects not published, nothing is left running, but after a failed registration
  // the icon stays up and the loop runs until remove().
  Status show(const TrayIconOptions& options, TrayIconCallbacks callbacks) override {
    remove();
    options_ = options;
    callbacks_ = std::move(callbacks);
    sd_bus* bus = nullptr;
    // Opens a connection of its own instead of the calling thread's shared default, so it can be
    // handed to the loop thread.
    int r = sd_bus_open_user(&bus);
    if (r < 0) return Error("no session bus: " + busErrorText(r, nullptr));
    bus_ = bus;
    static std::atomic<int> instances{0};
    // The counter is shared by the whole process, so names stay distinct: in process 4321 the
    // second icon becomes org.kde.StatusNotifierItem-4321-2.
    busName_ = goFormat("org.kde.StatusNotifierItem-%d-%d", static_cast<int>(getpid()),
                        ++instances);
    // The objects are added before the name is requested, so whoever sees the name also finds
    // them.
    if ((r = sd_bus_add_object_vtable(bus_, nullptr, kItemPath, kItemInterface, kItemVtable,
                                      this)) < 0 ||
        (r = sd_bus_add_object_vtable(bus_, nullptr, kMenuPath, kMenuInterface, kMenuVtable,
                                      this)) < 0 ||
        (r = sd_bus_request_name(bus_, busName_.c_str(), 0)) < 0) {
      closeBus();
      return Error("cannot publish the tray icon: " + busErrorText(r, nullptr));
    }
    // A panel that starts (or restarts) later gets the icon too.
    sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "NameOwnerChanged", onNameOwnerChanged, this);
    // Without a tray host the icon stays published and appears when one starts.
    Status registered = registerWithWatcher();
    // Started last, because the calls above use the bus from this thread and a connection must not
    // be used by two threads at once.
    loop_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return registered;
  }

  // Must not be called from one of the callbacks: they run on the loop thread, which cannot join
  // itself. With no icon shown it does nothing.
  void remove() override {
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
    closeBus();
  }

 private:
  void closeBus() {
    // Sends what is still queued, then returns null, which clears bus_ in the same step.
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  }

  // Runs on the caller's thread in show() and later on the loop thread, from onNameOwnerChanged.
  // The call blocks until the watcher answers or the call times out; requests that arrive in the
  // meantime are queued for the loop.
  Status registerWithWatcher() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, kWatcherName, kWatcherPath, kWatcherName,
                                     "RegisterStatusNotifierItem", &error, nullptr, "s",
                                     busName_.c_str());
    Status result = Status::success();
    if (r < 0) {
      result = Error("no tray host on the session bus yet: " + busErrorText(r, &error));
    }
    // The message was copied into the result above, so the error can be released now.
    sd_bus_error_free(&error);
    return result;
  }

  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        logLine("[Tray] session bus connection ended:", std::strerror(-r));
        return;
      }
      // A positive result means that something was handled and more may be queued, so waiting
      // comes only after a zero.
      if (r > 0) continue;
      // The unit is microseconds: 200 * 1000 is 200 ms, about the longest a stop request goes
      // unseen on an idle bus.
      sd_bus_wait(bus_, 200 * 1000);  // wakes up to see the stop request
    }
  }

  static StatusNotifierTrayIcon& self(void* userdata) {
    return *static_cast<StatusNotifierTrayIcon*>(userdata);
  }

  // The signal comes for every name on the bus that changes hands, so the handler filters for the
  // watcher's.
  static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    // An empty new owner means that the watcher has left, and there is nobody to register with.
    if (std::strcmp(name, kWatcherName) == 0 && newOwner && *newOwner) {
      if (Status registered = self(userdata).registerWithWatcher(); !registered.ok()) {
        logLine("[Tray] registering with the new tray host failed:", registered.error());
      }
    }
    return 0;
  }

  // ---- org.kde.StatusNotifierItem ----

  static int itemProperty(sd_bus*, const char*, const char*, const char* property,
                          sd_bus_message* reply, void* userdata, sd_bus_error*) {
    // One getter serves the whole item table and picks the value by property name; the types
    // appended must match the signatures in kItemVtable.
    const StatusNotifierTrayIcon& icon = self(userdata);
    const std::string_view name = property;
    if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (name == "Id") return sd_bus_message_append(reply, "s", "parlune");
    if (name == "Title") return sd_bus_message_append(reply, "s", icon.options_.title.c_str());
    if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (name == "IconName") return sd_bus_message_append(reply, "s", icon.options_.iconName.c_str());
    if (name == "IconThemePath") {
      return sd_bus_message_append(reply, "s", icon.options_.iconThemePath.c_str());
    }
    if (name == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    // False tells the host that a plain click should call Activate and not open the menu.
    if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (name == "ToolTip") {
      // (icon name, icon pixmaps, title, description)
      return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, icon.options_.title.c_str(), "");
    }
    // Reached only when kItemVtable lists a property that has no branch here.
    return -EINVAL;
  }

  static int onActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // The reply follows the callback, unlike in onEvent, so the host waits for as long as activate
    // runs.
    const auto& activate = self(userdata).callbacks_.activate;
    if (activate) activate();
    return sd_bus_reply_method_return(m, "");
  }

  // The host shows the exported menu itself; the other gestures have no action.
  static int onIgnoredGesture(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }

  // ---- com.canonical.dbusmenu ----

  std::vector<TrayMenuItem> currentItems() const {
    // Without a menu callback the menu is simply empty.
    return callbacks_.menu ? callbacks_.menu() : std::vector<TrayMenuItem>{};
  }

  // Writes the property dictionary of one entry, for both the layout and the group reply, so the
  // two cannot disagree. An entry that is not checkable carries no toggle properties at all, which
  // differs from being unchecked, where toggle-state is 0.
  static int appendItemProperties(sd_bus_message* reply, const TrayMenuItem& item) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r < 0) return r;
    if (item.separator) {
      r = sd_bus_message_append(reply, "{sv}", "type", "s", "separator");
    } else {
      r = sd_bus_message_append(reply, "{sv}{sv}{sv}", "label", "s", item.label.c_str(), "enabled",
                                "b", 1, "visible", "b", 1);
      if (r >= 0 && item.checkable) {
        r = sd_bus_message_append(reply, "{sv}{sv}", "toggle-type", "s", "checkmark",
                                  "toggle-state", "i", item.checked ? 1 : 0);
      }
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
  }

  // One (ia{sv}av) node: the item with no children.
  static int appendLeaf(sd_bus_message* reply, int id, const TrayMenuItem& item) {
    int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = appendItemProperties(reply, item);
    // The zero is the element count: the children field has to be present even when it is empty.
    if (r >= 0) r = sd_bus_message_append(reply, "av", 0);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  // Replies with the revision and one node. Parent 0 is the root that holds the entries; any other
  // id is looked up and sent as a leaf. The menu has a single level, so depth matters only as zero
  // or not: -1 and 1 both list all entries, 0 gives the bare root. The list of wanted property
  // names is left unread, and every property is sent.
  static int onGetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    StatusNotifierTrayIcon& icon = self(userdata);
    int32_t parent = 0;
    int32_t depth = 0;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    const std::vector<TrayMenuItem> items = icon.currentItems();
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    r = sd_bus_message_append(reply, "u", icon.revision_.load());
    if (parent == 0) {
      // Each step runs only while r is not negative, so the first failure is kept and the rest is
      // skipped.
      if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
      // The 0 is the root's id and the 1 is the number of dictionary entries that follow.
      if (r >= 0) r = sd_bus_message_append(reply, "ia{sv}", 0, 1, "children-display", "s", "submenu");
      if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
      for (std::size_t i = 0; r >= 0 && depth != 0 && i < items.size(); ++i) {
        // The protocol carries children as variants, hence one more container around each leaf.
        r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
        if (r >= 0) r = appendLeaf(reply, menuId(items[i], i), items[i]);
        if (r >= 0) r = sd_bus_message_close_container(reply);
      }
      if (r >= 0) r = sd_bus_message_close_container(reply);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    } else {
      bool found = false;
      for (std::size_t i = 0; r >= 0 && !found && i < items.size(); ++i) {
        if (menuId(items[i], i) != parent) continue;
        found = true;
        r = appendLeaf(reply, parent, items[i]);
      }
      if (!found) {
        sd_bus_message_unref(reply);
        // sd_bus_error_setf returns a negative code, which makes sd-bus answer with this error in
        // place of the dropped reply.
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
      }
    }
    // With a null bus the message goes out on the connection it was created for. The unref gives
    // up only this function's reference; a queued message keeps its own.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Sends the properties of the ids asked for, or of all entries when the list is empty. Ids that
  // match no entry are left out of the reply without an error.
  static int onGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    StatusNotifierTrayIcon& icon = self(userdata);
    std::vector<int32_t> wanted;
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0) return r;
    int32_t id = 0;
    while ((r = sd_bus_message_read(m, "i", &id)) > 0) wanted.push_back(id);
    // The read gives 0 at the end of the array and a negative value for a message it cannot parse.
    if (r < 0) return r;
    const std::vector<TrayMenuItem> items = icon.currentItems();
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::size_t i = 0; r >= 0 && i < items.size(); ++i) {
      // Computed as in onGetLayout, so the ids that the host took from the layout match here.
      const int itemId = menuId(items[i], i);
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), itemId) == wanted.end()) {
        continue;
      }
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", itemId);
      if (r >= 0) r = appendItemProperties(reply, items[i]);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Lets through only what can be a command: 0 is the root, and separators start at 100000. A
  // command's id must therefore lie between 1 and 99999, or its clicks are ignored.
  void clicked(int32_t id) {
    if (id <= 0 || id >= kFirstSeparatorId || !callbacks_.command) return;
    callbacks_.command(id);
  }

  static int onEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t id = 0;
    const char* eventId = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &eventId);
    if (r < 0) return r;
    // Reply first: the command may take a while (stopping the service) and the host waits.
    r = sd_bus_reply_method_return(m, "");
    // eventId points into m, which stays alive until the handler returns, so it can still be read
    // after the reply. Other events, such as hovering, get the reply and nothing more.
    if (std::strcmp(eventId, "clicked") == 0) self(userdata).clicked(id);
    return r;
  }

  // Gathers the clicked ids while reading, replies, and runs the commands afterwards in the order
  // they came, so that the host does not wait for them.
  static int onEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::vector<int32_t> clickedIds;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
      int32_t id = 0;
      const char* eventId = nullptr;
      if ((r = sd_bus_message_read(m, "is", &id, &eventId)) < 0) return r;
      if (std::strcmp(eventId, "clicked") == 0) clickedIds.push_back(id);
      // The event's data and time are not used, but a container can be left only after it has been
      // read to its end.
      if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    // The array would name ids that were not found; it is sent empty.
    r = sd_bus_reply_method_return(m, "ai", 0);
    for (int32_t id : clickedIds) self(userdata).clicked(id);
    return r;
  }

  // Labels and check marks change with the state they show, so the host always refetches.
  static int onAboutToShow(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // A new revision goes with the "true" below, so the next GetLayout carries a higher number
    // than the layout the host holds.
    ++self(userdata).revision_;
    return sd_bus_reply_method_return(m, "b", 1);
  }

  static int onAboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    ++self(userdata).revision_;
    // The first array has one element, id 0, so the whole menu is to be fetched again; the second,
    // for unknown ids, is empty.
    return sd_bus_reply_method_return(m, "aiai", 1, 0, 0);
  }

  static int menuProperty(sd_bus*, const char*, const char*, const char* property,
                          sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string_view name = property;
    if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    if (name == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
    return -EINVAL;
  }

  // Static members, so that the tables can name the private handlers.
  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];

  TrayIconOptions options_;      // written by show() before the loop starts, then read-only
  TrayIconCallbacks callbacks_;  // likewise
  std::string busName_;          // likewise
  sd_bus* bus_ = nullptr;        // owned by the loop thread while it runs
  std::atomic<std::uint32_t> revision_{1};
  std::jthread loop_;
};

// The CONST flag promises clients that a value does not change while the object is published. That
// holds because show() sets options_ before it adds this table and leaves them alone afterwards.
const sd_bus_vtable StatusNotifierTrayIcon::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", onIgnoredGesture, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", onIgnoredGesture, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", onIgnoredGesture, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// sd-bus checks a call's arguments against the first signature before it runs the handler, so a
// handler may stop reading early, as onEvent does after the id and the event name. The second
// signature is what the handler has to append to its reply.
const sd_bus_vtable StatusNotifierTrayIcon::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", onGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", onGetGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", onEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", onEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", onAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", onAboutToShowGroup,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

}  // namespace

// The new object does not touch the session bus until show() is called.
std::unique_ptr<TrayIconHost> CreateTrayIconHost() {
  return std::make_unique<StatusNotifierTrayIcon>();
}

}  // namespace parlune
