#include "local/runtime_coordination.h"

#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "net/http_get.h"
#include "net/url.h"
#include "platform/process.h"

namespace parlune {
namespace {

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Sends an empty POST to a local control server; each failure is logged with its
// operation's own words and otherwise ignored.
bool postToControlServer(const std::string& url, const char* buildFailed, const char* failed,
                         const char* rejected) {
  if (auto target = parseURL(url); !target.ok()) {
    logLine(buildFailed, target.error());
    return false;
  }
  auto response = httpPost(url, "", "", kHandoffRequestTimeout);
  if (!response.ok()) {
    logLine(failed, response.error());
    return false;
  }
  if (response->statusCode >= 300) {
    logf(rejected, response->status);
    return false;
  }
  return true;
}

}  // namespace

std::string App::runtimeRecordMode() const {
  if (serviceMode) return "service";
  if (widgetMode || trayMode || updateCheckMode) return "";
  return "desktop";
}

Status App::publishLocalRuntimeRecord() {
  const std::string mode = runtimeRecordMode();
  if (mode.empty()) return Status::success();
  LocalRuntimeRecord record;
  record.mode = mode;
  {
    std::lock_guard lock(mu);
    record.controlURL = widgetControlURL;
  }
  if (record.controlURL.empty()) return Status::success();
  record.pid = static_cast<long>(::getpid());
  record.updatedAt = formatRFC3339(std::chrono::system_clock::now());
  Status last = Error("no runtime record location");
  for (const std::string& path : localRuntimePaths(mode)) {
    last = writeLocalRuntimeRecord(path, record);
    if (last.ok()) return last;
  }
  return last;
}

void App::clearLocalRuntimeRecord() {
  const std::string mode = runtimeRecordMode();
  if (mode.empty()) return;
  for (const std::string& path : localRuntimePaths(mode)) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

void App::startDesktopHeartbeat() {
  if (runtimeRecordMode() != "desktop") return;
  auto stop = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(mu);
    if (desktopHeartbeatStop) return;  // one heartbeat per process
    desktopHeartbeatStop = stop;
  }
  if (Status published = publishLocalRuntimeRecord(); !published.ok()) {
    logLine("desktop runtime registration failed:", published.error());
  }
  std::jthread task([this, stop](std::stop_token ownToken) {
    // The task ends on the heartbeat's own stop signal, or when the App goes.
    std::stop_callback forward(ownToken, [stop] { stop->request_stop(); });
    const std::stop_token token = stop->get_token();
    std::mutex waitMu;
    std::condition_variable_any wake;
    std::unique_lock waitLock(waitMu);
    while (!wake.wait_for(waitLock, token, kDesktopHeartbeatPeriod, [] { return false; }) &&
           !token.stop_requested()) {
      if (Status published = publishLocalRuntimeRecord(); !published.ok()) {
        logLine("desktop heartbeat publish failed:", published.error());
      }
    }
  });
  std::jthread previous;
  {
    std::lock_guard lock(mu);
    previous = std::exchange(desktopHeartbeatTask, std::move(task));
  }
  // A heartbeat stopped earlier is joined here, outside the lock it may be waiting for.
}

void App::stopDesktopHeartbeat() {
  std::shared_ptr<std::stop_source> stop;
  std::jthread task;
  {
    std::lock_guard lock(mu);
    stop.swap(desktopHeartbeatStop);
    task = std::move(desktopHeartbeatTask);
  }
  if (stop) stop->request_stop();
  // A publish already under way would write the record again after it was cleared, and the
  // service would go on yielding to a program that is shutting down: the task ends first.
  if (task.joinable()) task.join();
  clearLocalRuntimeRecord();
}

void App::requestServiceHandoffIfAvailable() {
  if (runtimeRecordMode() != "desktop") return;
  const std::optional<LocalRuntimeRecord> service = discoverServiceRuntime();
  if (!service) return;
  const std::string url = goFormat("%s/service/handoff/start?pid=%d",
                                   withoutTrailingSlashes(service->controlURL), ::getpid());
  if (!postToControlServer(url, "service handoff request build failed:",
                           "service handoff request failed:", "service handoff request rejected: %s")) {
    return;
  }
  {
    std::lock_guard lock(mu);
    desktopServiceURL = service->controlURL;
    desktopHasHandoff = true;
  }
  logf("[Desktop] Service handoff aktif: %s", service->controlURL);
}

void App::releaseDesktopOwnership() {
  stopDesktopHeartbeat();
  std::string url;
  bool hadHandoff = false;
  {
    std::lock_guard lock(mu);
    url.swap(desktopServiceURL);
    hadHandoff = std::exchange(desktopHasHandoff, false);
  }
  if (!hadHandoff || url.empty()) return;
  postToControlServer(withoutTrailingSlashes(url) + "/service/handoff/end",
                      "service handoff release build failed:", "service handoff release failed:",
                      "service handoff release rejected: %s");
}

bool App::serviceShouldYieldToDesktop() {
  if (!serviceMode) return false;
  long handoffPID = 0;
  bool handoff = false;
  {
    std::lock_guard lock(mu);
    handoffPID = desktopPID;
    handoff = serviceHandoff;
  }
  if (handoff && handoffPID > 0) {
    if (isProcessRunning(handoffPID)) {
      std::lock_guard lock(mu);
      if (serviceYieldReason != "desktop-handoff") {
        logf("[Service] Desktop aktif (Handoff PID %d), signaling ownership beklemede", handoffPID);
        serviceYieldReason = "desktop-handoff";
      }
      return true;
    }
    {
      std::lock_guard lock(mu);
      serviceHandoff = false;
      desktopPID = 0;
    }
    logLine("[Service] Handoff desktop process is not running, returning ownership to service");
  }
  const std::optional<LocalRuntimeRecord> desktop = discoverDesktopRuntime();
  std::lock_guard lock(mu);
  if (desktop) {
    const std::string reason =
        std::string(serviceHandoff ? "desktop-handoff" : "desktop-active") + ":" + desktop->controlURL;
    if (reason != serviceYieldReason) {
      logf("[Service] Desktop aktif, signaling ownership beklemede: %s", desktop->controlURL);
      serviceYieldReason = reason;
    }
    return true;
  }
  if (!serviceYieldReason.empty()) {
    logLine("[Service] Desktop gorunmuyor, signaling ownership service'e donuyor");
    serviceYieldReason.clear();
  }
  serviceHandoff = false;
  return false;
}

}  // namespace parlune
