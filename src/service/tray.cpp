/*
 * Connects a tray icon to the app: initTray gives the icon host callbacks that build the menu,
 * toggle the control window and pass menu commands to handleTrayCommand. The host and a flag for
 * whether the tray shows the window live in one process-wide state. The mutex guards the host,
 * while the flag is atomic, so the window functions need no lock. Those functions do nothing to a
 * window when the app has no UI context, which lets the same icon serve a process without one.
 */
#include "service/tray.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "core/logging.h"

namespace parlune {
namespace {

constexpr int kControlWindowWidth = 280;
constexpr int kControlWindowHeight = 265;
constexpr int kEdgeMargin = 12;

struct TrayProcessState {
  std::mutex mu;
  std::unique_ptr<TrayIconHost> host;  // guarded by mu
  // Written by the icon's thread and by the page's hide request.
  std::atomic<bool> windowVisible{false};
};

TrayProcessState& trayState() {
  static TrayProcessState* state = new TrayProcessState;  // lives as long as the process
  return *state;
}

// The program's own icon when the installation has one in its icon folder, else the
// desktop's generic application icon.
TrayIconOptions iconOptions() {
  TrayIconOptions options{"Parlune", "application-x-executable", ""};
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return options;
  // The packages install the program at the top of their prefix, its icons below it.
  const std::filesystem::path icons = exe.parent_path() / "share" / "icons";
  // The loop only asks whether one of these files exists, and the first hit ends it. The options
  // then name the icon and its theme folder, not the file found. With the program at
  // /opt/parlune/parlune, the folder is /opt/parlune/share/icons.
  for (const char* file : {"hicolor/scalable/apps/parlune.svg", "hicolor/256x256/apps/parlune.png",
                           "hicolor/128x128/apps/parlune.png", "hicolor/48x48/apps/parlune.png"}) {
    // With the error code passed in, a path that cannot be examined counts as absent instead of
    // throwing.
    if (std::filesystem::exists(icons / file, error)) {
      options.iconName = "parlune";
      options.iconThemePath = icons.string();
      break;
    }
  }
  return options;
}

}  // namespace

std::vector<TrayMenuItem> trayMenuItems(bool hasControlWindow, bool signalingPaused,
                                        bool checkUpdates) {
  std::vector<TrayMenuItem> items;
  if (hasControlWindow) items.push_back({kTrayOpenControlPanel, "Servis Kontrol Panelini Aç"});
  // Both labels share one command, so handleTrayCommand has to look up the paused state itself.
  items.push_back({kTrayPauseOrResume, signalingPaused ? "Servisi Başlat" : "Servisi Duraklat"});
  items.push_back({kTrayCheckUpdates, "Güncellemeleri kontrol et", false, true, checkUpdates});
  items.push_back({0, "", true});
  items.push_back({kTrayStopService, "Servisi Kapat"});
  return items;
}

// A work area ending at right 1920 and bottom 1040 puts the window at x = 1920 - 280 - 12 = 1628
// and y = 1040 - 265 - 12 = 763.
WindowRect controlWindowPlacement(const DisplayBounds& workArea) {
  return {workArea.right - kControlWindowWidth - kEdgeMargin,
          workArea.bottom - kControlWindowHeight - kEdgeMargin, kControlWindowWidth,
          kControlWindowHeight};
}

void initTray(App& app) {
  initTray(app, CreateTrayIconHost());
}

// The callbacks hold app by reference, so app must outlive the icon. The host must not be null.
// The menu callback reads the app's state at each call, so the labels and the check mark are not
// frozen at start.
void initTray(App& app, std::unique_ptr<TrayIconHost> host) {
  TrayIconCallbacks callbacks;
  callbacks.menu = [&app] {
    return trayMenuItems(app.hasUIContext(), app.IsSignalingPaused(), app.GetCheckUpdates());
  };
  callbacks.activate = [&app] { toggleControlWindow(app); };
  callbacks.command = [&app](int command) { handleTrayCommand(app, command); };
  TrayProcessState& state = trayState();
  std::lock_guard lock(state.mu);
  if (state.host) state.host->remove();
  if (Status shown = host->show(iconOptions(), std::move(callbacks)); !shown.ok()) {
    logLine("[Tray] tray icon unavailable:", shown.error());
  }
  // The host is kept even when show failed, so a later initTray or removeTrayIcon still calls
  // remove on it.
  state.host = std::move(host);
}

void removeTrayIcon() {
  TrayProcessState& state = trayState();
  std::unique_ptr<TrayIconHost> host;
  {
    std::lock_guard lock(state.mu);
    // Moving the host out leaves the state empty, so a second call finds nothing to remove.
    host = std::move(state.host);
  }
  // Outside the lock: removing joins the icon's thread, whose handlers may be running.
  if (host) host->remove();
}

void handleTrayCommand(App& app, int command) {
  switch (command) {
    case kTrayOpenControlPanel:
      showControlWindow(app);
      break;
    case kTrayPauseOrResume:
      // The state at the click decides, not the label: if signaling was paused elsewhere while the
      // menu was open, this resumes it.
      if (app.IsSignalingPaused()) {
        app.ResumeSignaling();
      } else {
        app.PauseSignaling();
      }
      break;
    case kTrayCheckUpdates: {
      // A failed store is logged by SetCheckUpdates: the tray menu has nowhere to show it.
      [[maybe_unused]] Status saved = app.SetCheckUpdates(!app.GetCheckUpdates());
      break;
    }
    case kTrayStopService:
      app.StopService();
      // Without a UI context there is no window program to quit, and the command ends with
      // StopService.
      if (auto ui = app.uiContext()) ui->quit();
      break;
    default:
      break;
  }
}

void toggleControlWindow(App& app) {
  auto ui = app.uiContext();
  if (!ui) return;
  // This is the tray's own record, not a question to the window: a window shown by other means
  // counts as hidden here, and the click shows it.
  if (trayState().windowVisible.load()) {
    ui->hide();
    trayState().windowVisible = false;
    return;
  }
  showControlWindow(app);
}

void showControlWindow(App& app) {
  auto ui = app.uiContext();
  if (!ui) return;
  // Size and place are set before show, so the window does not appear elsewhere first and then
  // jump.
  positionWindowAtBottomRight(app);
  ui->show();
  ui->unminimise();
  trayState().windowVisible = true;
}

void positionWindowAtBottomRight(App& app) {
  auto ui = app.uiContext();
  if (!ui) return;
  std::optional<DisplayBounds> workArea;
  if (auto displays = app.platform().display) workArea = displays->primaryWorkArea();
  ui->setSize(kControlWindowWidth, kControlWindowHeight);
  // Without a display or a known work area the window still gets its size, but its position is
  // left as it was.
  if (workArea) {
    const WindowRect place = controlWindowPlacement(*workArea);
    ui->setPosition(place.x, place.y);
  }
}

void hideControlWindow(App& app) {
  if (auto ui = app.uiContext()) ui->hide();
  trayState().windowVisible = false;
}

bool controlWindowShownByTray() {
  return trayState().windowVisible.load();
}

}  // namespace parlune
