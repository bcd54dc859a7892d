#include "service/service_host.h"

namespace parlune {

// Installing and running the service under the service manager are not part of this
// build yet: each says so.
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

}  // namespace parlune
