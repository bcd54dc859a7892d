// The desktop application's main window coming back: a session's widget takes its place
// while the session runs, so after the session (and when the widget or the tray asks for
// the panel) the main window must be shown, restored and raised again.

#include "app/app.h"

namespace parlune {

void App::showAndRestoreMainWindow() {
  // Only the desktop application has a main window; the widgets, the tray window and the
  // update window are windows of their own, and the service has none.
  if (widgetMode || trayMode || updateCheckMode || serviceMode || serviceTrayMode) return;
  auto ui = uiContext();
  if (!ui) return;
  ui->show();
  ui->unminimise();
}

}  // namespace parlune
