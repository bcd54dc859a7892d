/*
 * Runs the service as one blocking loop fed by two sources: the requests that deliver queues from
 * other threads, and the result the headless host leaves when it ends. execute reports the start,
 * puts the host on one thread and the tray looks on another, then waits in handleEvents until a
 * Stop or the host's end decides the outcome. Both sources share the mutex and condition variable
 * in Events. On the way out the tray thread is joined, the headless thread only if it has ended.
 */
#include "service/service_run.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.h"
#include "core/logging.h"

namespace parlune {

struct ServiceRun::Events {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<ServiceControl> controls;   // guarded by mu
  std::optional<Status> headlessResult;  // guarded by mu; written once
};

// Only the running state carries READY=1, so a Continue sends it again. A number without a case,
// say 5, gives "STATUS=State 5".
std::string serviceStatusReport(std::uint32_t state) {
  switch (state) {
    case kServiceStartPending:
      return "STATUS=Starting";
    case kServiceRunning:
      return "READY=1\nSTATUS=Running";
    case kServicePaused:
      return "STATUS=Paused";
    case kServiceStopPending:
      return "STOPPING=1\nSTATUS=Stopping";
    case kServiceStopped:
      return "STATUS=Stopped";
    default:
      return "STATUS=State " + std::to_string(state);
  }
}

ServiceRun::ServiceRun(App& app, ServiceRunParts parts)
    : app_(app), parts_(std::move(parts)), events_(std::make_shared<Events>()) {}

void ServiceRun::deliver(ServiceControl control) {
  {
    std::lock_guard lock(events_->mu);
    events_->controls.push_back(control);
  }
  events_->changed.notify_all();
}

void ServiceRun::report(std::uint32_t state) {
  // A manager that cannot be told keeps its own view; the service goes on either way.
  [[maybe_unused]] Status sent = parts_.notifier->notify(serviceStatusReport(state));
}

ServiceRunOutcome ServiceRun::execute() {
  logLine("[Service] SCM execute basladi");
  std::stop_source cancel;  // the headless host's context
  {
    std::lock_guard lock(app_.mu);
    // Signaling pause and resume report through this from any thread, possibly just after
    // this run ended: the callback keeps the notifier alive itself.
    app_.reportSvcStatus = [notifier = parts_.notifier](std::uint32_t state) {
      [[maybe_unused]] Status sent = notifier->notify(serviceStatusReport(state));
    };
  }
  report(kServiceStartPending);

  // The lambda copies what it uses and does not capture this, because the thread may still run
  // after execute has returned and the object is gone.
  std::thread headless(
      [events = events_, runHeadless = parts_.runHeadless, token = cancel.get_token()] {
        Status result = runHeadless(token);
        {
          std::lock_guard lock(events->mu);
          events->headlessResult = std::move(result);
        }
        events->changed.notify_all();
      });
  report(kServiceRunning);
  logLine("[Service] SCM running durumunda");

  std::jthread tray([this](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any woken;
    std::unique_lock lock(mu);
    auto wait = parts_.trayDelay;
    // Nothing notifies this condition variable: the wait ends by timeout or through the stop
    // token. Either way it returns false, so stop_requested tells the two apart. With the default
    // times the looks start about 3, 8 and 13 seconds in, plus the time the looks themselves take.
    while (!woken.wait_for(lock, stop, wait, [] { return false; }) && !stop.stop_requested()) {
      parts_.watchTraySessions();
      wait = parts_.traySessionInterval;
    }
  });

  const ServiceRunOutcome outcome = handleEvents(cancel);
  cancel.request_stop();  // on every way out
  {
    std::lock_guard lock(app_.mu);
    app_.reportSvcStatus = nullptr;
  }
  // The tray thread reaches parts_ through this, so it must be joined before execute returns; a
  // look in progress is waited for.
  tray.request_stop();
  tray.join();
  if (outcome.headlessEnded) {
    headless.join();
  } else {
    headless.detach();  // it holds only shared state; the caller ends the process
  }
  return outcome;
}

ServiceRunOutcome ServiceRun::handleEvents(std::stop_source& cancel) {
  for (;;) {
    ServiceControl control;
    {
      std::unique_lock lock(events_->mu);
      events_->changed.wait(lock, [this] {
        return events_->headlessResult.has_value() || !events_->controls.empty();
      });
      // Queued controls go first. The host's result counts only once the queue is empty, so a Stop
      // already waiting gives exit code 0 even when the host has failed.
      if (events_->controls.empty()) {
        const Status& result = *events_->headlessResult;
        if (!result.ok()) {
          logLine("[Service] headless hata:", result.error());
          return {1, true};
        }
        logLine("[Service] headless normal cikti");
        return {0, true};
      }
      control = events_->controls.front();
      events_->controls.pop_front();
    }
    // The lock is released by now, so deliver can queue more requests while this one is carried
    // out.
    switch (control) {
      case ServiceControl::Stop: {
        logLine("[Service] SCM stop/shutdown alindi");
        report(kServiceStopPending);
        cancel.request_stop();
        std::unique_lock lock(events_->mu);
        // With the default grace of 5000 ms, a host that ends after 2 seconds gives {0, true}; one
        // still running at 5 seconds gives {0, false}, and execute then detaches its thread.
        const bool ended = events_->changed.wait_for(
            lock, parts_.stopGrace, [this] { return events_->headlessResult.has_value(); });
        return {0, ended};
      }
      case ServiceControl::Pause:
        logLine("[Service] SCM pause alindi");
        report(kServicePaused);
        app_.PauseSignaling();
        break;
      case ServiceControl::Continue:
        logLine("[Service] SCM continue alindi");
        report(kServiceRunning);
        app_.ResumeSignaling();
        break;
    }
  }
}

}  // namespace parlune
