#pragma once

namespace parlune {

class App;

// Creates the notification-area icon of the service-tray and tray-window modes.
void initTray(App& app);
void removeTrayIcon();

}  // namespace parlune
