/*
 * Decides whether the desktop program or the service holds the signaling connection. The desktop
 * side rewrites a record file on a timer and posts the start and end of a handoff to the service;
 * the service side weighs a handoff first and the desktop's record second. The handoff and
 * heartbeat fields are guarded by mu, which is released before file access, requests and joins,
 * because the heartbeat thread takes mu itself when it publishes.
 */
#include "local/runtime_coordination.h"

#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "local/owner_link.h"
#include "platform/process.h"

namespace parlune {
namespace {

// Sends an empty POST to a local control server; each failure is logged with its
// operation's own words and otherwise ignored.
bool postToControlServer(const std::string& controlSocket, const std::string& route,
                         const char* failed, const char* rejected) {
  auto response = ownerRequest(controlSocket, "POST", route, "", kHandoffRequestTimeout);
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

// Service mode wins over the other flags. An empty result means the process announces nothing, and
// the publishing, clearing and heartbeat methods then return without doing anything.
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
    record.controlSocket = widgetControlSocket;
  }
  // Before a control socket is known there is nothing to announce. This counts as success, so the
  // heartbeat logs no failure and tries again on its next beat.
  if (record.controlSocket.empty()) return Status::success();
  record.pid = static_cast<long>(::getpid());
  record.updatedAt = formatRFC3339(std::chrono::system_clock::now());
  auto path = ownRuntimeRecordPath(mode);
  if (!path.ok()) return Error(path.error());
  return writeLocalRuntimeRecord(path.value(), record);
}

void App::clearLocalRuntimeRecord() {
  const std::string mode = runtimeRecordMode();
  if (mode.empty()) return;
  if (auto path = ownRuntimeRecordPath(mode); path.ok()) {
    std::error_code ignored;
    std::filesystem::remove(path.value(), ignored);
  }
}

void App::startDesktopHeartbeat() {
  if (runtimeRecordMode() != "desktop") return;
  auto stop = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(mu);
    if (desktopHeartbeatStop) return;  // one heartbeat per process
    // The stored stop source doubles as the mark of a running heartbeat: stopDesktopHeartbeat
    // empties it, and only then can another start get past the check above.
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
    // With four seconds between writes and a maximum age of twelve, a record outlives two failed
    // writes in a row: written at 0 and missed at 4 and 8, it still counts until 12.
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
  if (!postToControlServer(
          service->controlSocket, goFormat("/service/handoff/start?pid=%d", ::getpid()),
          "service handoff request failed:", "service handoff request rejected: %s")) {
    return;
  }
  {
    // Remembered only after the service has accepted, so releaseDesktopOwnership sends an end only
    // for a handoff that began.
    std::lock_guard lock(mu);
    desktopServiceSocket = service->controlSocket;
    desktopHasHandoff = true;
  }
  logf("[Desktop] Service handoff aktif: %s", service->controlSocket);
}

void App::releaseDesktopOwnership() {
  // The record goes first: were the end sent while it still stood, the service could find the
  // desktop there and keep yielding.
  stopDesktopHeartbeat();
  std::string controlSocket;
  bool hadHandoff = false;
  {
    std::lock_guard lock(mu);
    controlSocket.swap(desktopServiceSocket);
    hadHandoff = std::exchange(desktopHasHandoff, false);
  }
  if (!hadHandoff || controlSocket.empty()) return;
  postToControlServer(controlSocket, "/service/handoff/end",
                      "service handoff release failed:", "service handoff release rejected: %s");
}

// A handoff with a live PID settles the matter without reading the record files. Otherwise a dead
// handoff is dropped and the records decide, so a desktop that never sent a handoff is still
// noticed. serviceYieldReason holds the last reason logged, so repeated calls log only changes.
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
    // The socket is part of the reason, so a desktop that comes back on another one is logged
    // again: "desktop-active:/a.sock" becomes "desktop-active:/b.sock".
    const std::string reason = std::string(serviceHandoff ? "desktop-handoff" : "desktop-active") +
                               ":" + desktop->controlSocket;
    if (reason != serviceYieldReason) {
      logf("[Service] Desktop aktif, signaling ownership beklemede: %s", desktop->controlSocket);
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
