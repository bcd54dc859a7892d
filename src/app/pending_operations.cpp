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


Status App::startWidgetControlServer() {
  return Error("the local control server is not available in this build yet");
}
void App::checkForRequiredUpdate() {}
void App::startWidgetOfferSession() {
  logLine("[Widget] unattended sessions are not available in this build yet");
}


void App::showAndRestoreMainWindow() {}

}  // namespace parlune
