/*
 * Turns the command line into a LaunchConfig, derives the window's title, size and behaviour from
 * it, and describes it as one line of text. Switches are looked up in two tables, one for plain
 * flags and one for switches that take a value; whatever neither table knows is collected in
 * order. Modes aren't checked against each other, so several may be set at once, and the order of
 * the blocks in windowOptionsFor decides which one shapes the window.
 */
#include "core/launch_config.h"

#include <filesystem>
#include <functional>
#include <map>

#include "core/go_format.h"
#include "core/text.h"

namespace parlune {

// Case is ignored. Two names must match in full, while "service-tray" may stand anywhere, so
// "My-Service-Tray-2.exe" matches too.
bool isServiceTrayExecutableName(const std::string& fileName) {
  const std::string name = toLowerASCII(fileName);
  return name == "parlune-service.exe" || name == "wendal-service.exe" ||
         name.find("service-tray") != std::string::npos;
}

LaunchConfig parseLaunchConfig(const std::vector<std::string>& args,
                               const std::optional<std::string>& executablePath) {
  LaunchConfig config;
  using Flag = bool LaunchConfig::*;
  using Text = std::string LaunchConfig::*;
  // Maps each switch to the member it sets, so a new plain flag needs just a row here. Names match
  // whole arguments: "--tray=1" is not "--tray".
  static const std::map<std::string, Flag> flags = {
      {"--widget", &LaunchConfig::widget},
      {"--update-check", &LaunchConfig::updateCheck},
      {"--service-update", &LaunchConfig::updateServiceTarget},
      {"--service", &LaunchConfig::service},
      {"--service-uninstall", &LaunchConfig::serviceUninstall},
      {"--tray", &LaunchConfig::tray},
      {"--service-tray", &LaunchConfig::serviceTray},
      {"--no-elevation", &LaunchConfig::noElevation},
      {"--help", &LaunchConfig::help},
      {"-h", &LaunchConfig::help},
      {"--version", &LaunchConfig::version},
  };
  struct ValueSwitch {
    Text value;
    Flag flag;  // set even when the value is missing; null when the switch has no flag
  };
  // Rows with a flag record that the switch was present separately from its value, since the value
  // may be empty.
  static const std::map<std::string, ValueSwitch> values = {
      {"--widget-control-socket", {&LaunchConfig::widgetControlSocket, nullptr}},
      {"--widget-peer", {&LaunchConfig::widgetPeerID, nullptr}},
      {"--widget-role", {&LaunchConfig::widgetRole, nullptr}},
      {"--widget-offer-from", {&LaunchConfig::widgetOfferFrom, nullptr}},
      {"--service-install", {&LaunchConfig::installPassword, &LaunchConfig::serviceInstall}},
      {"--set-password", {&LaunchConfig::newPassword, &LaunchConfig::setPassword}},
      {"--read-overlay", {&LaunchConfig::readOverlayPath, nullptr}},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto flag = flags.find(args[i]); flag != flags.end()) {
      config.*(flag->second) = true;
    } else if (auto value = values.find(args[i]); value != values.end()) {
      // With "--set-password" last, setPassword is true and newPassword stays empty. With
      // "--widget-peer --tray", the peer becomes "--tray" and the tray flag stays false, because
      // ++i consumes that argument.
      if (value->second.flag) config.*(value->second.flag) = true;
      // A value switch takes the next argument whatever it is, even another switch.
      if (i + 1 < args.size()) config.*(value->second.value) = args[++i];
    } else {
      config.unknownArguments.push_back(args[i]);
    }
  }

  // The file name can only switch this mode on; it never clears one set by --service-tray. An
  // unknown or empty path leaves the switches to decide.
  if (executablePath && !executablePath->empty() &&
      isServiceTrayExecutableName(std::filesystem::path(*executablePath).filename().string())) {
    config.serviceTray = true;
  }
  return config;
}

WindowOptions windowOptionsFor(const LaunchConfig& config) {
  WindowOptions options;
  options.title = "Parlune";
  options.size = {1180, 760};

  // The blocks from here on run in sequence and overwrite one another, so their order is a
  // priority: update check over tray over widget.
  if (config.widget) {
    options.title = "Parlune Widget";
    options.size = {500, 78};
    options.minSize = WindowSize{440, 72};
    options.maxSize = WindowSize{560, 78};
    options.frameless = true;
    options.resizable = false;
    options.alwaysOnTop = true;
  }
  // Only title and sizes change; the frameless, fixed-size and always-on-top settings come from
  // the widget block above. No switch fills the payload, so it must be set after parsing.
  if (config.widget && !config.widgetOfferPayload.empty()) {
    options.title = "Parlune Service Widget";
    options.size = {420, 176};
    options.minSize = WindowSize{420, 176};
    options.maxSize = WindowSize{420, 176};
  }
  // Frameless is reset explicitly because the widget block may have turned it on.
  if (config.tray) {
    options.title = "Parlune Servis Kontrol";
    options.size = {280, 265};
    options.minSize = WindowSize{280, 265};
    options.maxSize = WindowSize{280, 265};
    options.frameless = false;
    options.resizable = false;
    options.alwaysOnTop = true;
    options.startHidden = true;
    options.hideOnClose = true;
  }
  // Hiding and frame settings are not reset here, so with --tray also given the window still
  // starts hidden and hides on close.
  if (config.updateCheck) {
    options.title = "Parlune Service Update";
    options.size = {460, 240};
    options.minSize = WindowSize{460, 240};
    options.maxSize = WindowSize{460, 240};
    options.resizable = false;
    options.alwaysOnTop = true;
  }
  return options;
}

// The values must follow the order of the verbs, as nothing checks the pairing at compile time.
// Both passwords are left out, the socket is reduced to whether it is set, and the payload to its
// length. %q escapes line breaks in offerFrom, which keeps the result on one line.
std::string launchConfigFields(const LaunchConfig& config) {
  return goFormat(
      "service=%t install=%t uninstall=%t widget=%t updateCheck=%t "
      "updateService=%t controlSocket=%t offerFrom=%q offerPayloadLen=%d",
      config.service, config.serviceInstall, config.serviceUninstall, config.widget,
      config.updateCheck, config.updateServiceTarget, !config.widgetControlSocket.empty(),
      config.widgetOfferFrom, config.widgetOfferPayload.size());
}

std::string launchConfigLogLine(const LaunchConfig& config) {
  return "launch config: " + launchConfigFields(config);
}

}  // namespace parlune
