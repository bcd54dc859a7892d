#pragma once
// The background service's run under the service manager: it reports its state, runs the
// headless host, starts the tray companion in each graphical session (also one that opens
// later) and carries out the manager's stop, pause and continue requests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "core/result.h"
#include "platform/service_manager.h"

namespace parlune {

class App;

// Service states, numbered as App::reportSvcStatus receives them.
enum ServiceState : std::uint32_t {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
  kServicePaused = 7,
};

// The notify message that reports a state to systemd.
std::string serviceStatusReport(std::uint32_t state);

struct ServiceRunParts {
  std::shared_ptr<ServiceNotifier> notifier;
  // The headless host; it ends when the token is stopped (or by itself).
  std::function<Status(std::stop_token)> runHeadless;
  // One look for a graphical session that needs the tray companion (TraySessionWatcher).
  std::function<void()> watchTraySessions;
  std::chrono::milliseconds trayDelay{3000};  // the first look, after the service reported running
  std::chrono::milliseconds traySessionInterval{5000};  // between looks
  std::chrono::milliseconds stopGrace{5000};            // for the headless host to end on Stop
};

struct ServiceRunOutcome {
  int exitCode = 0;           // 1 when the headless host failed
  bool headlessEnded = true;  // false: it did not end within the grace after Stop
};

class ServiceRun {
 public:
  ServiceRun(App& app, ServiceRunParts parts);
  ServiceRun(const ServiceRun&) = delete;
  ServiceRun& operator=(const ServiceRun&) = delete;

  // Queues a request of the manager; any thread.
  void deliver(ServiceControl control);

  // Blocks until the service ends. When the headless host does not end within the grace,
  // its thread is left running: the caller must end the process.
  ServiceRunOutcome execute();

 private:
  struct Events;
  ServiceRunOutcome handleEvents(std::stop_source& cancel);
  void report(std::uint32_t state);

  App& app_;
  ServiceRunParts parts_;
  // The queue of controls and the headless result; shared with the headless thread, which
  // may outlive this object when it does not end.
  std::shared_ptr<Events> events_;
};

}  // namespace parlune
