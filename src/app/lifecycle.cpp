/*
 * Starts and stops the application object through LifecycleSteps, whose implementation here
 * forwards each step to App or to the tray functions. startup picks how much to start from the
 * launch mode: a widget with a control socket gets at most its offered session, an update window
 * nothing further, and the rest the full sequence. Background work runs in threads kept by
 * ProcessLifecycle, which stopTasks stops and joins. runHeadless does set-up, waiting and teardown
 * in one blocking call.
 */
#include "app/lifecycle.h"

#include <chrono>
#include <condition_variable>

#include "app/app.h"
#include "core/logging.h"
#include "service/tray.h"

namespace parlune {
namespace {

constexpr auto kWidgetOfferDelay = std::chrono::milliseconds(500);

class AppLifecycleSteps : public LifecycleSteps {
 public:
  explicit AppLifecycleSteps(App& app) : app_(app) {}
  void initTray() override { parlune::initTray(app_); }
  // The qualified name is needed: a plain removeTrayIcon() would find this member and call itself
  // without end.
  void removeTrayIcon() override { parlune::removeTrayIcon(); }
  void startWidgetOfferSession() override { app_.startWidgetOfferSession(); }
  Status initializeDeviceIdentity() override { return app_.initializeDeviceIdentity(); }
  Status loadDeviceDirectory() override { return app_.loadDeviceDirectory(); }
  ConnectionState getState() override { return app_.GetState(); }
  DeviceDirectory getDeviceDirectory() override { return app_.GetDeviceDirectory(); }
  Status startWidgetControlServer() override { return app_.startWidgetControlServer(); }
  void checkForRequiredUpdate() override { app_.checkForRequiredUpdate(); }
  void startDesktopHeartbeat() override { app_.startDesktopHeartbeat(); }
  void requestServiceHandoffIfAvailable() override { app_.requestServiceHandoffIfAvailable(); }
  void connectToSignalingServer(std::stop_token stop) override {
    app_.connectToSignalingServer(std::move(stop));
  }
  void launchServiceUpdateChecker() override { app_.launchServiceUpdateChecker(); }
  void disconnectWithPeer(const std::string& peerID) override { app_.disconnectWithPeer(peerID); }
  void closeSignalingConnection() override { app_.closeSignalingConnection(); }
  void releaseDesktopOwnership() override { app_.releaseDesktopOwnership(); }
  void clearLocalRuntimeRecord() override { app_.clearLocalRuntimeRecord(); }

 private:
  App& app_;
};

// Blocks until either token is stopped.
void waitForEither(const std::stop_token& first, const std::stop_token& second) {
  // Declaration order matters here. A token that is already stopped runs wake inside the
  // callback's constructor, on this thread, so mu must not be held before both callbacks exist. On
  // return the lock is released first, then the callbacks are unregistered, and only then do the
  // objects they use go away.
  std::mutex mu;
  std::condition_variable woken;
  bool stopped = false;
  auto wake = [&] {
    std::lock_guard lock(mu);
    stopped = true;
    woken.notify_all();
  };
  std::stop_callback onFirst(first, wake);
  std::stop_callback onSecond(second, wake);
  std::unique_lock lock(mu);
  woken.wait(lock, [&] { return stopped; });
}

}  // namespace

std::unique_ptr<LifecycleSteps> appLifecycleSteps(App& app) {
  return std::make_unique<AppLifecycleSteps>(app);
}

ProcessLifecycle::ProcessLifecycle(App& app, LifecycleSteps& steps) : app_(app), steps_(steps) {}

ProcessLifecycle::~ProcessLifecycle() {
  stopTasks();
}

void ProcessLifecycle::startTask(std::function<void(std::stop_token)> work) {
  std::lock_guard lock(tasksMu_);
  // Work offered once stopping has begun is dropped, since stopTasks has already taken its list
  // and would not join it.
  if (shutDown_) return;
  tasks_.emplace_back(std::move(work));
}

void ProcessLifecycle::stopTasks() {
  std::vector<std::jthread> tasks;
  {
    // The list is taken out under the lock and joined outside it, so a task that calls startTask
    // meanwhile is not deadlocked. A second call, as from the destructor after shutdown, finds an
    // empty list.
    std::lock_guard lock(tasksMu_);
    shutDown_ = true;
    tasks.swap(tasks_);
  }
  // All are asked first so that they wind down side by side; clearing alone would ask and join one
  // after another.
  for (auto& task : tasks) task.request_stop();
  tasks.clear();  // joins each
}

void ProcessLifecycle::startup(std::shared_ptr<UIContext> context) {
  app_.setUIContext(std::move(context));
  if (app_.trayMode) steps_.initTray();

  std::string controlSocket;
  {
    std::lock_guard lock(app_.mu);
    controlSocket = app_.widgetControlSocket;
  }
  if (app_.widgetMode && !controlSocket.empty()) {
    // The widget shows its parent's session; a service widget runs the offered one itself.
    if (app_.widgetOfferPayload.empty()) return;
    startTask([this](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any wake;
      std::unique_lock lock(mu);
      // The predicate is always false, so the wait ends only after 500 ms or on a stop request. A
      // shutdown 200 ms in ends it at once, and the session is not started.
      wake.wait_for(lock, stop, kWidgetOfferDelay, [] { return false; });
      if (stop.stop_requested()) return;
      steps_.startWidgetOfferSession();
    });
    return;
  }
  if (app_.updateCheckMode) return;  // the page drives the update

  if (Status identity = steps_.initializeDeviceIdentity(); !identity.ok()) {
    logLine("stable device id init failed:", identity.error());
  }
  if (Status directory = steps_.loadDeviceDirectory(); !directory.ok()) {
    logLine("device directory load failed:", directory.error());
  }
  app_.emit("state:update", Json(steps_.getState()));
  app_.emit("devices:update", Json(steps_.getDeviceDirectory()));
  if (Status server = steps_.startWidgetControlServer(); !server.ok()) {
    logLine("widget control server failed:", server.error());
  }
  // The update check is not handed the stop token, so stopTasks waits until it returns by itself.
  startTask([this](std::stop_token) { steps_.checkForRequiredUpdate(); });
  steps_.startDesktopHeartbeat();
  steps_.requestServiceHandoffIfAvailable();
  startTask([this](std::stop_token stop) { steps_.connectToSignalingServer(std::move(stop)); });
}

void ProcessLifecycle::shutdown() {
  steps_.releaseDesktopOwnership();
  steps_.clearLocalRuntimeRecord();
  steps_.removeTrayIcon();
  stopTasks();
}

Status ProcessLifecycle::runHeadless(std::stop_token cancel) {
  app_.setUIContext(nullptr);  // no events in this mode
  if (Status identity = steps_.initializeDeviceIdentity(); !identity.ok()) return identity;
  if (Status directory = steps_.loadDeviceDirectory(); !directory.ok()) {
    logLine("device directory load failed:", directory.error());
  }
  if (Status server = steps_.startWidgetControlServer(); !server.ok()) {
    logLine("widget control server failed:", server.error());
  }
  // From here on every way out removes this process's runtime record.
  struct ClearRecordOnExit {
    LifecycleSteps& steps;
    bool done = false;
    ~ClearRecordOnExit() {
      if (!done) steps.clearLocalRuntimeRecord();
    }
  } clearRecord{steps_};

  startTask([this](std::stop_token) { steps_.launchServiceUpdateChecker(); });
  startTask([this](std::stop_token stop) { steps_.connectToSignalingServer(std::move(stop)); });

  waitForEither(cancel, app_.serviceStopChan.get_token());

  steps_.disconnectWithPeer("");
  steps_.closeSignalingConnection();
  steps_.clearLocalRuntimeRecord();
  // The record is already cleared, so the guard must not clear it again; it acts when something
  // above throws, such as a failed thread start.
  clearRecord.done = true;
  stopTasks();
  return Status::success();
}

Status runHeadless(App& app, std::stop_token cancel) {
  auto steps = appLifecycleSteps(app);
  // steps is declared first and so outlives lifecycle, whose destructor joins tasks that still use
  // it.
  ProcessLifecycle lifecycle(app, *steps);
  return lifecycle.runHeadless(std::move(cancel));
}

}  // namespace parlune
