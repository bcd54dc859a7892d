#pragma once
// The parsed command line and the window options of each launch mode.

#include <optional>
#include <string>
#include <vector>

namespace parlune {

struct LaunchConfig {
  bool widget = false;
  std::string widgetControlSocket;
  std::string widgetPeerID;
  std::string widgetRole;
  std::string widgetOfferFrom;
  std::string widgetOfferPayload;
  bool updateCheck = false;
  bool updateServiceTarget = false;
  bool service = false;
  bool serviceInstall = false;
  bool serviceUninstall = false;
  std::string installPassword;
  bool setPassword = false;
  std::string newPassword;
  bool tray = false;
  bool serviceTray = false;
  std::string readOverlayPath;
  bool noElevation = false;
  bool help = false;     // --help or -h: print the usage and end
  bool version = false;  // --version: print the version and end
  // Arguments no switch takes, in order: the program refuses to start with any, rather
  // than run with a mistyped switch ignored.
  std::vector<std::string> unknownArguments;
};

// Walks the arguments (without the program path). The executable's own path, when known,
// decides the service-tray mode by its file name.
LaunchConfig parseLaunchConfig(const std::vector<std::string>& args,
                               const std::optional<std::string>& executablePath);

// Whether an executable file name starts the service-tray mode whatever its switches.
bool isServiceTrayExecutableName(const std::string& fileName);

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowOptions {
  std::string title;
  WindowSize size;
  std::optional<WindowSize> minSize;
  std::optional<WindowSize> maxSize;
  bool frameless = false;
  bool resizable = true;
  bool alwaysOnTop = false;
  bool startHidden = false;
  bool hideOnClose = false;
  // Background colour of every window: red 27, green 38, blue 54, alpha 1.
  int backgroundRed = 27, backgroundGreen = 38, backgroundBlue = 54, backgroundAlpha = 1;
};

WindowOptions windowOptionsFor(const LaunchConfig& config);

// "service=%t install=%t ... offerPayloadLen=%d" with the configuration's values.
std::string launchConfigFields(const LaunchConfig& config);

// The line logged after start: "launch config: service=... offerPayloadLen=N".
std::string launchConfigLogLine(const LaunchConfig& config);

}  // namespace parlune
