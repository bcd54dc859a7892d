// The desktop application's main window coming back: a session's widget takes its place
// while the session runs, so after the session (and when the widget or the tray asks for
// the panel) the main window must be shown, restored and raised again.

#include "app/app.h"
#include "core/logging.h"
#include "platform/desktop_notification.h"

namespace parlune {

namespace {

constexpr const char* kIncomingRequestTitle = "Gelen Bağlantı İsteği";

}  // namespace

bool App::hasMainWindow() const {
  // Only the desktop application has a main window; the widgets, the tray window and the
  // update window are windows of their own, and the service has none.
  return !(widgetMode || trayMode || updateCheckMode || serviceMode || serviceTrayMode);
}

void App::announceIncomingRequest(const std::string& from) {
  if (!hasMainWindow()) return;
  // The request is answered in the main window: one that is hidden or minimised would
  // let it run out unseen.
  showAndRestoreMainWindow();
  // A window manager may keep a raised window behind the one in use (focus stealing
  // prevention); the notification reaches the user there too.
  if (Status sent = sendDesktopNotification({kIncomingRequestTitle, from + " bağlanmak istiyor."});
      !sent.ok()) {
    logLine("[Window] Desktop notification not sent:", sent.error());
  }
}

void App::showAndRestoreMainWindow() {
  if (!hasMainWindow()) return;
  auto ui = uiContext();
  if (!ui) return;
  ui->show();
  ui->unminimise();
}

}  // namespace parlune
