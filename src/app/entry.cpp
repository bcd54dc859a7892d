#include "app/entry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/app.h"
#include "app/command_line_answers.h"
#include "app/elevation_check.h"
#include "app/lifecycle.h"
#include "app/password_argument.h"
#include "bridge/browser.h"
#include "core/env_file.h"
#include "core/go_format.h"
#include "core/launch_config.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/user_id.h"
#include "core/video_capture.h"
#include "local/owner_presence.h"
#include "local/runtime_coordination.h"
#include "local/service_password_link.h"
#include "local/widget_client.h"
#include "platform/folders.h"
#include "platform/termination.h"
#include "service/service_host.h"
#include "service/tray.h"
#include "service/tray_instance.h"

namespace parlune {
namespace {

constexpr const char* kBrowserArguments =
    "--ignore-gpu-blocklist --enable-gpu-rasterization --enable-zero-copy "
    "--enable-features=WebAssemblySimd";

void writeStderrLine(const std::string& text) {
  const std::string line = text + "\n";
  [[maybe_unused]] auto written = ::write(2, line.data(), line.size());
}

// A one-shot command: logs "<label> <error>", writes the error alone to standard error
// and exits 1 on failure; logs the success line otherwise.
int runOneShot(const Status& result, const char* failureLabel, const char* successLine) {
  if (!result.ok()) {
    logLine(failureLabel, result.error());
    writeStderrLine(result.error());
    return 1;
  }
  logLine(successLine);
  return 0;
}

}  // namespace

int runProgram(const std::vector<std::string>& args) {
  // Before any thread starts: SIGTERM and SIGINT become a stop request that ends the
  // headless run or closes the window, with the normal shutdown.
  const std::stop_token terminationRequested = stopOnTerminationSignals();
  // --help, --version and unknown arguments are answered before any file is read or
  // written and before anything is logged.
  if (auto answered = answerCommandLine(parseLaunchConfig(args, std::nullopt), stdout, stderr)) {
    return *answered;
  }
  loadCorvaneSetting();
  loadEnvFile();
  if (const std::string userID = loadUserID(); !userID.empty()) {
    mutableSettings().userID = userID;
    logLine("[Env] Loaded persisted USER_ID:", userID);
  }
  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", kBrowserArguments, 1);

  auto executable = executablePath();
  LaunchConfig config = parseLaunchConfig(
      args, executable.ok() ? std::optional<std::string>(executable.value()) : std::nullopt);

  if (!config.readOverlayPath.empty()) {
    Status extracted = extractAndSaveOverlay(config.readOverlayPath);
    if (!extracted.ok()) {
      logLine("[Overlay] Extraction failed:", extracted.error());
      return 1;
    }
    return 0;
  }

  const std::function<void()> closeLog = configureLogging(config);
  const auto finish = [&closeLog](int code) {
    // The closing action runs only on a normal return, not when the process exits with 1.
    if (code == 0 && closeLog) closeLog();
    return code;
  };

  if (auto notice = desktopPrivilegeNotice(config, ::geteuid() == 0)) logLine(*notice);

  logLine(launchConfigLogLine(config));

  if (config.serviceInstall) {
    auto password = resolvePasswordArgument(config.installPassword, 0, writeStderrLine);
    if (!password.ok()) return runOneShot(Error(password.error()), "service install failed:", "");
    return finish(runOneShot(installWindowsService(password.value()),
                             "service install failed:", "service installed"));
  }
  if (config.serviceUninstall) {
    return finish(
        runOneShot(uninstallWindowsService(), "service uninstall failed:", "service uninstalled"));
  }
  if (config.setPassword) {
    auto password = resolvePasswordArgument(config.newPassword, 0, writeStderrLine);
    if (!password.ok()) return runOneShot(Error(password.error()), "password save failed:", "");
    return finish(
        runOneShot(setServicePasswordForThisUser(password.value(), serviceControlSocketFor("")),
                   "password save failed:", "password set successfully"));
  }

  if (config.tray) {
    if (!claimSessionTray()) return finish(0);
    if (auto service = discoverServiceRuntime()) {
      config.widget = true;
      config.widgetControlSocket = service->controlSocket;
      config.widgetRole = "host";
      logLine("[Tray] Found background service running at:", service->controlSocket);
    } else {
      logLine("[Tray] Warning: Background service not detected!");
      if (config.widgetControlSocket.empty()) {
        // Nothing to control. Run on as a window of its own, the tray would sign in to the
        // signaling server as this installation and fight the service for its code once the
        // service runs; the service starts the tray in the session itself when it starts.
        logLine("[Tray] Exiting: the background service starts the tray when it runs.");
        return finish(0);
      }
    }
  }

  if (config.serviceTray) {
    if (auto service = discoverServiceRuntime()) {
      logf("[ServiceTray] Service is already running (PID %d) at %s. Exiting.", service->pid,
           service->controlSocket);
      return finish(0);
    }
    config.service = true;
    App app(config, createSystemPlatform());
    initTray(app);
    logLine("[ServiceTray] Running headless service with tray icon...");
    Status run = runHeadless(app, terminationRequested);
    if (!run.ok()) {
      logLine("[ServiceTray] Error:", run.error());
      return 1;
    }
    logLine("[ServiceTray] Exiting.");
    return finish(0);
  }

  if (config.widget && !config.widgetOfferFrom.empty() && config.widgetOfferPayload.empty()) {
    auto offer = collectWidgetOffer(config.widgetControlSocket, config.widgetOfferFrom);
    if (offer.ok()) {
      config.widgetOfferPayload = std::move(offer.value());
    } else {
      logLine("[Widget] offer collection failed:", offer.error());
    }
  }

  App app(config, createSystemPlatform());
  if (config.service) {
    Status service = runWindowsService(app);
    if (!service.ok()) {
      writeStderrLine(service.error());
      Status headless = runHeadless(app, terminationRequested);
      if (!headless.ok()) {
        writeStderrLine(headless.error());
        return 1;
      }
    }
    return finish(0);
  }

  // Without a browser there is no window at all: say what to install, and fail.
  const BrowserSettings browserSettings = browserSettingsFromEnvironment();
  const char* path = std::getenv("PATH");
  if (auto browser = locateBrowser(browserSettings, path ? path : ""); !browser.ok()) {
    logLine("window host unavailable:", browser.error());
    writeStderrLine("Error: " + browser.error());
    return 1;
  }
  // A tray ends with the service it serves; the running service starts a new one.
  std::optional<OwnerPresenceWatch> serviceWatch;
  if (config.tray && !config.widgetControlSocket.empty()) {
    serviceWatch.emplace(config.widgetControlSocket, [] {
      logLine(
          "[Tray] The background service has gone; the tray ends for the running one to "
          "start a new tray.");
      ::kill(::getpid(), SIGTERM);  // the window closes as on any stop request
    });
  }
  // A window that could not open (no display, no browser start) is a failed start: the
  // caller (a script, a desktop entry) must see it in the exit code, not only in the text.
  Status window = runWindowHost(app, windowOptionsFor(config));
  if (!window.ok()) {
    writeStderrLine("Error: " + window.error());
    return finish(1);
  }
  return finish(0);
}

}  // namespace parlune
