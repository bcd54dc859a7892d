#include "bridge/browser.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/file_io.h"
#include "core/text.h"

namespace parlune {
namespace {

constexpr const char* kKnownBrowsers[] = {"chromium", "chromium-browser", "google-chrome",
                                          "microsoft-edge"};

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? trimSpace(value) : std::string();
}

bool isExecutableFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string findOnPath(const std::string& name, const std::string& pathVariable) {
  std::stringstream folders(pathVariable);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

// Chromium's profile lock is a symbolic link "SingletonLock" -> "<host>-<pid>".
bool profileInUse(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(folder / "SingletonLock", ec);
  if (ec) return false;
  const std::string text = target.string();
  const auto dash = text.rfind('-');
  if (dash == std::string::npos) return false;
  const long pid = std::strtol(text.c_str() + dash + 1, nullptr, 10);
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace

BrowserSettings browserSettingsFromEnvironment() {
  BrowserSettings settings;
  settings.browser = envValue("PARLUNE_BROWSER");
  const std::string headless = toLowerASCII(envValue("PARLUNE_BROWSER_HEADLESS"));
  settings.headless = headless == "1" || headless == "true" || headless == "yes";
  const std::string port = envValue("PARLUNE_DEVTOOLS_PORT");
  const long value = std::strtol(port.c_str(), nullptr, 10);
  settings.devtoolsPort = value > 0 && value < 65536 ? static_cast<int>(value) : 0;
  return settings;
}

Result<std::string> locateBrowser(const BrowserSettings& settings,
                                  const std::string& pathVariable) {
  if (!settings.browser.empty()) {
    const std::string found = settings.browser.find('/') != std::string::npos
                                  ? (isExecutableFile(settings.browser) ? settings.browser : "")
                                  : findOnPath(settings.browser, pathVariable);
    if (!found.empty()) return found;
    return Error("the browser named by PARLUNE_BROWSER (" + settings.browser +
                 ") was not found or is not executable");
  }
  for (const char* name : kKnownBrowsers) {
    if (std::string found = findOnPath(name, pathVariable); !found.empty()) return found;
  }
  return Error(
      "no Chromium-family browser found (looked for chromium, chromium-browser, google-chrome "
      "and microsoft-edge on PATH): install Debian's \"chromium\" package (apt-get install "
      "chromium), or set PARLUNE_BROWSER in .env to the browser's path");
}

std::string windowKindName(bool tray, bool updateCheck, bool widget, bool hasOfferPayload) {
  if (tray) return "tray";
  if (updateCheck) return "update";
  if (widget && hasOfferPayload) return "service-widget";
  if (widget) return "widget";
  return "main";
}

Result<std::string> prepareProfileFolder(const std::string& root, const std::string& kind) {
  std::filesystem::path folder = std::filesystem::path(root) / kind;
  for (int n = 2; profileInUse(folder) && n < 100; ++n) {
    folder = std::filesystem::path(root) / (kind + "-" + std::to_string(n));
  }
  if (std::string error = makeDirectories((folder / "Default").string()); !error.empty()) {
    return Error("browser profile folder: " + error);
  }
  // A new profile starts with the system's window frame instead of the browser's own
  // title bar, so that the window manager's frame (and frameless windows) apply, and
  // without the offer to translate the interface, whose bar would cover the page.
  const auto preferences = folder / "Default" / "Preferences";
  if (!pathExists(preferences.string())) {
    Status written = writeFileAtomically(
        preferences.string(),
        R"({"browser":{"custom_chrome_frame":false},"translate":{"enabled":false}})", 0600);
    if (!written.ok()) return Error("browser profile folder: " + written.error());
  }
  return folder.string();
}

std::vector<std::string> browserCommandLine(const BrowserLaunch& launch) {
  std::vector<std::string> args = {launch.executable};
  args.push_back("--user-data-dir=" + launch.profileFolder);
  args.push_back("--no-first-run");
  args.push_back("--no-default-browser-check");
  args.push_back("--disable-session-crashed-bubble");
  args.push_back("--window-size=" + std::to_string(launch.size.width) + "," +
                 std::to_string(launch.size.height));
  // The windows' WM_CLASS would be the browser's ("Chromium"): docks and task bars would
  // group Parlune under the browser and miss the desktop entry's StartupWMClass.
  args.push_back(std::string("--class=") + kWindowClass);
  // Chromium refuses to start as root with its sandbox. Without it, every window would
  // also carry a warning bar about the flag across the top of the page, taking ~56 px
  // of a small window such as the tray's; the test-type switch is what turns that bar off.
  if (launch.runningAsRoot) {
    args.push_back("--no-sandbox");
    args.push_back("--test-type");
  }
  std::stringstream extra(launch.extraArguments);
  for (std::string arg; extra >> arg;) args.push_back(arg);
  if (launch.settings.devtoolsPort > 0) {
    args.push_back("--remote-debugging-address=127.0.0.1");
    args.push_back("--remote-debugging-port=" + std::to_string(launch.settings.devtoolsPort));
  }
  if (launch.settings.headless) {
    args.push_back("--headless");
    args.push_back("--disable-gpu");
    args.push_back(launch.url);
  } else {
    args.push_back("--app=" + launch.url);
  }
  return args;
}

}  // namespace parlune
