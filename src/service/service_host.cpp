#include "service/service_host.h"

namespace parlune {

// The service host is not part of this build yet: every operation says so.
namespace {
Error serviceUnavailable() {
  return Error("the background service is not available in this build yet");
}
}  // namespace

Status installWindowsService(const std::string&) {
  return serviceUnavailable();
}
Status uninstallWindowsService() {
  return serviceUnavailable();
}
Status runWindowsService(App&) {
  return serviceUnavailable();
}
Status launchUserSessionProcess(const std::vector<std::string>&) {
  return serviceUnavailable();
}

}  // namespace parlune
