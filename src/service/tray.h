#pragma once
// The notification-area icon of the tray companion (whose only window is the tray control
// window) and of the headless service run with a tray icon (no window at all): it shows
// and hides the control window, pauses and resumes the service's availability, switches
// the update check and stops the service.

#include <memory>
#include <vector>

#include "platform/display.h"
#include "platform/tray_icon.h"
#include "platform/window_control.h"

namespace parlune {

class App;

// Menu commands.
enum TrayCommand : int {
  kTrayOpenControlPanel = 1001,
  kTrayPauseOrResume = 1002,
  kTrayCheckUpdates = 1003,
  kTrayStopService = 1004,
};

// The context menu as it reads now. The control-panel item exists only where the process
// has the control window.
std::vector<TrayMenuItem> trayMenuItems(bool hasControlWindow, bool signalingPaused,
                                        bool checkUpdates);

// 280 x 265, 12 pixels from the right and bottom edges of the work area.
WindowRect controlWindowPlacement(const DisplayBounds& workArea);

// Creates the icon with the system's tray host (initTray) or the given one, and returns
// at once. Without a tray host the program runs on and logs that the icon is unavailable.
void initTray(App& app);
void initTray(App& app, std::unique_ptr<TrayIconHost> host);
void removeTrayIcon();

void handleTrayCommand(App& app, int command);
// A left click: toggles the control window; nothing in the headless run.
void toggleControlWindow(App& app);
void showControlWindow(App& app);
void positionWindowAtBottomRight(App& app);
// The page's own hide request: hides the window and forgets that the tray showed it.
void hideControlWindow(App& app);
// Whether the tray last showed the control window (and nothing hid it since).
bool controlWindowShownByTray();

}  // namespace parlune
