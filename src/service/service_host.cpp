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
Status saveServicePassword(const std::string&) {
  return serviceUnavailable();
}
Status runWindowsService(App&) {
  return serviceUnavailable();
}

}  // namespace parlune
