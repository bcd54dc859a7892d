#pragma once
// Desktop notifications (org.freedesktop.Notifications on the user's session bus): a short
// message the desktop shows even while the user looks at another window.

#include <string>

#include "core/result.h"

namespace parlune {

struct DesktopNotification {
  std::string title;
  std::string body;
};

// Sends the notification under this program's name and icon without waiting for the
// desktop's answer, so a slow or missing notification service never holds up the caller.
// An error only when the session bus cannot be reached.
Status sendDesktopNotification(const DesktopNotification& notification);

}  // namespace parlune
