#include "service/service_password.h"

namespace parlune {

// The password store is not part of this build yet: nothing is stored, nothing matches.
namespace {
Error passwordStoreUnavailable() {
  return Error("the service password store is not available in this build yet");
}
}  // namespace

Result<std::filesystem::path> servicePasswordPath() {
  return passwordStoreUnavailable();
}
Status saveServicePassword(const std::string&) {
  return passwordStoreUnavailable();
}
bool checkServicePassword(const std::string&) {
  return false;
}
std::string GetServicePassword() {
  return "";
}
std::string SetServicePassword(const std::string&) {
  return passwordStoreUnavailable().message;
}

}  // namespace parlune
