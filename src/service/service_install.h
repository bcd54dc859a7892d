#pragma once
// Installing and removing the background service with the machine's service manager.

#include <chrono>
#include <string>

#include "core/result.h"
#include "platform/service_manager.h"

namespace parlune {

constexpr const char* kServiceUnitName = "parlune.service";
constexpr const char* kServiceDisplayName = "Parlune Service";
constexpr const char* kServiceDescription = "parlune headless remote access service.";

// The service as registered: this executable, from where it is now, with "--service".
ServiceDefinition parluneServiceDefinition(const std::string& executable);

struct ServiceInstallTiming {
  std::chrono::milliseconds settleAfterRemoval{1000};  // after removing an older installation
  std::chrono::milliseconds pollInterval{300};
  std::chrono::milliseconds startDeadline{10000};  // for the service to report running
};

// Replaces any installed service, stores the password (an empty one removes it; a failure
// is logged and installation goes on), registers the service (enables the packaged unit
// when a package brought one, else writes its own), starts it and waits until it runs.
Status installService(ServiceManager& manager, const std::string& executable,
                      const std::string& password, const ServiceInstallTiming& timing = {});

// Stops the service without waiting, deletes the password file and unregisters the
// service (a packaged unit is disabled, its file stays); a service that is not installed
// is an error.
Status uninstallService(ServiceManager& manager);

}  // namespace parlune
