/*
 * Shows a desktop notification through one Notify call on the user's session bus, over a
 * connection opened for that call and closed after it.
 */
#include "platform/desktop_notification.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace parlune {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Parlune";
constexpr const char* kIcon = "parlune";
// The desktop's own default for how long it is shown.
constexpr int kDefaultTimeout = -1;

// sd-bus reports failures as negative errno values, so -2 is looked up as 2.
std::string busError(int code) {
  return std::strerror(code < 0 ? -code : code);
}

}  // namespace

Status sendDesktopNotification(const DesktopNotification& notification) {
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_user(&bus); r < 0) return Error("no session bus: " + busError(r));
  sd_bus_message* call = nullptr;
  // From here r keeps the first failure: later steps are skipped, yet the cleanup below still
  // runs.
  int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kService, "Notify");
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  if (r >= 0) {
    r = sd_bus_message_append(call, "susss", kAppName, 0u, kIcon, notification.title.c_str(),
                              notification.body.c_str());
  }
  if (r >= 0) r = sd_bus_message_append_strv(call, nullptr);
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_append(call, "i", kDefaultTimeout);
  // With no reply expected, success means the message was sent, not that the desktop accepted it.
  if (r >= 0) r = sd_bus_message_set_expect_reply(call, 0);
  if (r >= 0) r = sd_bus_send(bus, call, nullptr);
  // The send may only queue the message; flushing here lets a write error still reach r.
  if (r >= 0) r = sd_bus_flush(bus);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  if (r < 0) return Error("notification not sent: " + busError(r));
  return Status::success();
}

}  // namespace parlune
