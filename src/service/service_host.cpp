// The service run as the program's "--service" mode: under systemd the run reports to the
// manager and takes its requests as signals; anywhere else it is refused, and the caller
// runs the headless host in the foreground instead.

#include "service/service_host.h"

#include <cstdlib>
#include <optional>

#include "app/app.h"
#include "app/lifecycle.h"
#include "core/logging.h"
#include "platform/folders.h"
#include "service/service_run.h"
#include "service/tray_session_watcher.h"

namespace parlune {

Status runWindowsService(App& app) {
  if (!startedByServiceManager()) return Error("not running under windows service manager");
  ServiceRunParts parts;
  parts.notifier = CreateServiceNotifier();
  parts.runHeadless = [&app](std::stop_token cancel) {
    return runHeadless(app, std::move(cancel));
  };
  auto sessions = CreateUserSessions();
  auto executable = executablePath();
  std::optional<TraySessionWatcher> traySessions;
  if (executable.ok()) traySessions.emplace(*sessions, executable.value());
  parts.watchTraySessions = [&traySessions, &executable, failed = false]() mutable {
    if (traySessions) return traySessions->poll(TraySessionWatcher::Clock::now());
    if (!failed)
      logLine("[Service] Failed to launch tray companion app in user session:", executable.error());
    failed = true;
  };
  ServiceRun run(app, std::move(parts));
  ServiceRunOutcome outcome;
  {
    auto controls = CreateServiceControlSource([&run](ServiceControl c) { run.deliver(c); });
    outcome = run.execute();
  }
  // systemd learns the service's result from the process's exit status. A headless host
  // that did not end after Stop is abandoned with the process, as the manager expects the
  // service gone; its threads must not run into the exit's destructors.
  if (!outcome.headlessEnded) std::_Exit(outcome.exitCode);
  if (outcome.exitCode != 0) std::exit(outcome.exitCode);
  return Status::success();
}

}  // namespace parlune
