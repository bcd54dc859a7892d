#pragma once
// The machine's service manager (systemd on Linux): registering the background service,
// starting and stopping it, and the running service's reports to the manager.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlune {

// A service as it is registered: the manager starts `command` at boot, as root.
struct ServiceDefinition {
  std::string name;                  // the unit's name, e.g. "parlune.service"
  std::string displayName;           // shown by the manager's tools
  std::string description;           // one sentence
  std::vector<std::string> command;  // absolute executable path, then its arguments
};

enum class ServiceRunState {
  Running,      // up and reporting ready
  Stopped,      // not running (ended, failed or never started)
  Transitional  // starting, stopping or reloading
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Whether a unit of ours is registered in the administrator's unit folder.
  virtual Result<bool> isInstalled(const std::string& name) = 0;
  // Whether the distribution's package brought the service's unit (in the packages' unit
  // folder). Such a unit is enabled as it is: a second copy in the administrator's folder
  // would shadow it and outlive the package.
  virtual Result<bool> hasPackagedUnit(const std::string& name) = 0;
  // Asks the service to stop and returns without waiting for it.
  virtual Status requestStop(const std::string& name) = 0;
  // Unregisters the service (it no longer starts at boot) and deletes its definition.
  virtual Status remove(const std::string& name) = 0;
  // Registers the service so that it starts at boot.
  virtual Status create(const ServiceDefinition& definition) = 0;
  // Lets an existing unit (a packaged one) start at boot.
  virtual Status enable(const std::string& name) = 0;
  // Starts it; returns when the manager has carried out the start (an already running
  // service counts as started).
  virtual Status start(const std::string& name) = 0;
  virtual Result<ServiceRunState> query(const std::string& name) = 0;
};

struct SystemdSettings {
  std::string systemctl = "systemctl";             // path, or a name looked up on PATH
  std::string unitFolder = "/etc/systemd/system";  // where unit files are written
  // Fail at once, with a clear error, when the machine was not booted with systemd. Off
  // when an explicit systemctl is configured: that command is trusted to answer.
  bool requireBootedSystemd = true;
  std::chrono::seconds commandTimeout{120};                // one systemctl call at most
  std::string packagedUnitFolder = "/lib/systemd/system";  // where packages put their units
};

// PARLUNE_SYSTEMCTL, PARLUNE_SYSTEMD_UNIT_DIR and PARLUNE_SYSTEMD_PACKAGED_UNIT_DIR
// (environment or .env) over the defaults.
SystemdSettings systemdSettingsFromEnvironment();

// The systemd unit file of a definition (Type=notify, so the manager waits for READY).
// An error when an argument cannot be written into a unit (a line break).
Result<std::string> systemdUnitText(const ServiceDefinition& definition);

std::unique_ptr<ServiceManager> CreateServiceManager(const SystemdSettings& settings);

// ---- the running service's side ----

// Whether this process was started by the service manager as a service (a notify socket
// was handed to it, or it is a unit's main process).
bool startedByServiceManager();

// Status reports of the running service to its manager (sd_notify).
class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;
  // Sends one report: lines of "NAME=value" ("READY=1", "STATUS=Paused").
  virtual Status notify(std::string_view report) = 0;
};

std::unique_ptr<ServiceNotifier> CreateServiceNotifier();

// The manager's requests to the running service.
enum class ServiceControl { Stop, Pause, Continue };

// Delivers the manager's requests while it exists, each by a call of the handler from a
// thread of its own. On Linux: SIGTERM (and SIGINT) is Stop, SIGUSR1 is Pause, SIGUSR2 is
// Continue ("systemctl kill --kill-who=main --signal=SIGUSR1 parlune.service" pauses).
class ServiceControlSource {
 public:
  virtual ~ServiceControlSource() = default;
};

std::unique_ptr<ServiceControlSource> CreateServiceControlSource(
    std::function<void(ServiceControl)> onControl);

}  // namespace parlune
