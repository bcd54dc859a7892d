// A stand-in tray host for end-to-end tests: owns org.kde.StatusNotifierWatcher on the
// session bus ($DBUS_SESSION_BUS_ADDRESS) and prints each registered item's bus name on a
// line of its own, so a test can find the icon and click it with busctl. Ends on SIGTERM
// or SIGINT, or when the bus goes away.

#include <systemd/sd-bus.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

std::vector<std::string> items;  // the loop's thread only

// An item names its own bus name, or only its object path (then the sender is its name).
int onRegister(sd_bus_message* m, void*, sd_bus_error*) {
  const char* service = nullptr;
  if (int r = sd_bus_message_read(m, "s", &service); r < 0) return r;
  std::string name = service;
  if (name.empty() || name.front() == '/') name = sd_bus_message_get_sender(m);
  items.push_back(name);
  std::printf("%s\n", name.c_str());
  std::fflush(stdout);
  sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher",
                     "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", "s",
                     name.c_str());
  return sd_bus_reply_method_return(m, "");
}

int onRegisterHost(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void*,
             sd_bus_error*) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
    return sd_bus_message_append(reply, "b", 1);
  }
  if (std::strcmp(name, "ProtocolVersion") == 0) return sd_bus_message_append(reply, "i", 0);
  int r = sd_bus_message_open_container(reply, 'a', "s");
  for (const std::string& item : items) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", item.c_str());
  }
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", onRegisterHost,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", property, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", property, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", property, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_VTABLE_END};

int fail(const char* what, int r) {
  std::fprintf(stderr, "parlune_fake_tray_host: %s: %s\n", what, std::strerror(-r));
  return 1;
}

}  // namespace

int main() {
  std::signal(SIGTERM, requestStop);
  std::signal(SIGINT, requestStop);
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_user(&bus); r < 0) return fail("no session bus", r);
  if (int r = sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", kWatcherVtable, nullptr);
      r < 0) {
    return fail("cannot export the watcher", r);
  }
  if (int r = sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0); r < 0) {
    return fail("cannot own org.kde.StatusNotifierWatcher", r);
  }
  int status = 0;
  while (!stopRequested) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      status = fail("session bus connection ended", r);
      break;
    }
    if (r > 0) continue;
    sd_bus_wait(bus, 200 * 1000);  // wakes up to see a stop request
  }
  sd_bus_flush_close_unref(bus);
  return status;
}
