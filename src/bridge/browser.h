#pragma once
// The system's Chromium-family browser as the window: where it is, which profile folder a
// window kind uses, and the command line that opens the page as an app window.
//
// Settings (.env keys; .env entries are also in the environment):
//   PARLUNE_BROWSER            path (or name on PATH) of the browser to use instead of the
//                              first of chromium, chromium-browser, google-chrome,
//                              microsoft-edge found on PATH
//   PARLUNE_BROWSER_HEADLESS   "1" or "true": no visible window (tests, headless demo)
//   PARLUNE_DEVTOOLS_PORT      a DevTools port on 127.0.0.1 for the browser (tests attach
//                              to the window there)

#include <string>
#include <vector>

#include "core/launch_config.h"
#include "core/result.h"

namespace parlune {

struct BrowserSettings {
  std::string browser;  // PARLUNE_BROWSER, empty: search PATH
  bool headless = false;
  int devtoolsPort = 0;  // 0: none
};

BrowserSettings browserSettingsFromEnvironment();

// The browser's executable: the setting (a path, or a name looked up on PATH), else the
// first known name on PATH. The error says what to install.
Result<std::string> locateBrowser(const BrowserSettings& settings, const std::string& pathVariable);

// "main", "widget", "service-widget", "tray" or "update": each window kind keeps its own
// browser profile, so its size and state never mix with another kind's.
std::string windowKindName(bool tray, bool updateCheck, bool widget, bool hasOfferPayload);

// The profile folder of a kind under root; when a running browser holds that folder
// (another window of the same kind), the first free "<kind>-N" instead.
Result<std::string> prepareProfileFolder(const std::string& root, const std::string& kind);

// The class name of every Parlune window (WM_CLASS), as the desktop entry's StartupWMClass.
inline constexpr const char* kWindowClass = "Parlune";

struct BrowserLaunch {
  std::string executable;
  std::string url;
  std::string profileFolder;
  WindowSize size;
  BrowserSettings settings;
  bool runningAsRoot = false;
  std::string extraArguments;  // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, split on blanks
};

std::vector<std::string> browserCommandLine(const BrowserLaunch& launch);

}  // namespace parlune
