/*
 * Builds the application object from the launch configuration, passes events to the UI and handles
 * the codec preference. The launch values are copied into members once, and GetRuntimeMode hands
 * them back as one record. State that changes while running sits behind the mutex mu; the copy
 * methods at the end lock it and return values, so a caller works on a snapshot and holds no lock.
 */
#include "app/app.h"

#include <chrono>
#include <thread>

#include "core/go_format.h"
#include "core/logging.h"
#include "core/video_capture.h"
#include "local/owner_link.h"

namespace parlune {

App::App(const LaunchConfig& config, Platform platform)
    : widgetMode(config.widget),
      widgetControlSocket(config.widgetControlSocket),
      widgetPeerID(config.widgetPeerID),
      widgetRole(config.widgetRole),
      widgetOfferFrom(config.widgetOfferFrom),
      widgetOfferPayload(config.widgetOfferPayload),
      updateCheckMode(config.updateCheck),
      updateServiceTarget(config.updateServiceTarget),
      trayMode(config.tray),
      serviceMode(config.service),
      serviceTrayMode(config.serviceTray),
      platform_(std::move(platform)) {
  state.Status = "idle";
  devices.savedDevices.emplace();
  devices.recentDevices.emplace();
}

App::~App() = default;

void App::setUIContext(std::shared_ptr<UIContext> context) {
  ctx = std::move(context);
}

// Without a UI context the event is dropped, not queued, so setUIContext has to come before any
// event that must arrive.
void App::emit(const std::string& event, const Json& arg) const {
  if (ctx) ctx->emit(event, arg);
}

RuntimeMode App::GetRuntimeMode() {
  std::lock_guard lock(mu);
  RuntimeMode mode;
  mode.Widget = widgetMode;
  mode.ControlSocket = widgetControlSocket;
  mode.PeerID = widgetPeerID;
  mode.Role = widgetRole;
  mode.OfferFrom = widgetOfferFrom;
  mode.OfferPayload = widgetOfferPayload;
  mode.UpdateCheck = updateCheckMode;
  mode.UpdateServiceTarget = updateServiceTarget;
  mode.Tray = trayMode;
  return mode;
}

std::string App::Greet(const std::string& name) {
  return goFormat("Merhaba %s! Parlune hazir.", name);
}

void App::ClientLog(const std::string& text) {
  logLine("[Client]", text);
}

bool App::GetUseCorvaneCodec() {
  return GetGlobalUseCorvaneCodec();
}

// The returned status covers the local save only. A failed save is logged and the preference is
// still forwarded, but only in widget mode with a control socket set.
Status App::SetUseCorvaneCodec(bool enabled) {
  Status saved = SetGlobalUseCorvaneCodec(enabled);
  if (!saved.ok()) logLine("[Codec]", saved.error());
  std::string controlSocket;
  {
    std::lock_guard lock(mu);
    controlSocket = widgetControlSocket;
  }
  if (!widgetMode || controlSocket.empty()) return saved;
  // The tray window attached to the background service hands the preference on to it.
  const std::string route =
      std::string("/service/config/corvane?enabled=") + (enabled ? "true" : "false");
  // The thread is detached so the caller doesn't wait for the answer. It captures copies of both
  // strings and not this, so it may outlive the App. Only a successful request is logged.
  std::thread([controlSocket, route] {
    auto answer = ownerRequest(controlSocket, "POST", route, "", std::chrono::milliseconds(2000));
    if (answer.ok()) {
      logf("[Codec] Proxied Corvane preference to background service at %s%s", controlSocket,
           route);
    }
  }).detach();
  return saved;
}

// The return value is built before the lock is released, so no half-made change shows in it; later
// changes don't reach it.
ConnectionState App::stateCopy() const {
  std::lock_guard lock(mu);
  return state;
}

DeviceDirectory App::devicesCopy() const {
  std::lock_guard lock(mu);
  return devices;
}

ScreenConfig App::screenConfigCopy() const {
  std::lock_guard lock(mu);
  return screenCfg;
}

int App::bitDepthValue() const {
  std::lock_guard lock(mu);
  return bitDepth;
}

// Copies the whole map and leaves the pending entries in place, so reading them doesn't use them
// up.
std::map<std::string, std::vector<std::string>> App::pendingICECopy() const {
  std::lock_guard lock(mu);
  return servicePendingICE;
}

}  // namespace parlune
