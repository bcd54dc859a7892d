// Stand-ins for operations of areas that are not part of this build yet. Each does the
// least that is still honest: nothing to stop, nothing found, or an error that says so.

#include "app/app.h"
#include "core/logging.h"

namespace parlune {

void App::closeServicePeer() {}
void App::handleServiceOffer(const std::string& from, const std::string&) {
  logLine("[Service] unattended sessions are not available in this build yet; offer from", from,
          "ignored");
}
void App::handleServiceICECandidate(const std::string&, const std::string&) {}

bool App::closeWidgetProcess() {
  return false;
}
Status App::postWidgetSignal(const std::string&, const std::string&, const std::string&) {
  return Error("the widget relay is not available in this build yet");
}
Status App::postWidgetAction(const std::string&, const std::string&) {
  return Error("the widget relay is not available in this build yet");
}

bool App::serviceShouldYieldToDesktop() {
  return false;
}
void App::startDesktopHeartbeat() {}
void App::requestServiceHandoffIfAvailable() {}
void App::releaseDesktopOwnership() {}
void App::clearLocalRuntimeRecord() {}

Status App::startWidgetControlServer() {
  return Error("the local control server is not available in this build yet");
}
void App::launchServiceUpdateChecker() {}
void App::checkForRequiredUpdate() {}
void App::startWidgetOfferSession() {
  logLine("[Widget] unattended sessions are not available in this build yet");
}

// device directory (its area defines it)
Status App::persistDeviceDirectoryLocked() {
  if (storePath.empty()) return Status::success();
  return Error("the device directory is not available in this build yet");
}

// identity, directory and signaling (their area defines them)
Status App::initializeDeviceIdentity() {
  return Error("the device identity is not available in this build yet");
}
Status App::loadDeviceDirectory() {
  return Status::success();
}
ConnectionState App::GetState() {
  return stateCopy();
}
DeviceDirectory App::GetDeviceDirectory() {
  return devicesCopy();
}
void App::connectToSignalingServer(std::stop_token) {}
void App::closeSignalingConnection() {}
void App::disconnectWithPeer(const std::string&) {}
void App::StopService() {
  serviceStopChan.request_stop();
}

}  // namespace parlune
