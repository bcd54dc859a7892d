#pragma once
// Start and stop of the application object in a window process (startup, shutdown) and
// in a headless one (runHeadless).

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bridge/ui_context.h"
#include "core/launch_config.h"
#include "core/result.h"
#include "identity/device_directory_types.h"
#include "signaling/connection_state.h"

namespace parlune {

class App;

// The operations of other areas that starting and stopping a process calls, in one seam
// so that tests check their order with a double. appLifecycleSteps() gives the real ones.
class LifecycleSteps {
 public:
  virtual ~LifecycleSteps() = default;
  virtual void initTray() = 0;
  virtual void removeTrayIcon() = 0;
  virtual void startWidgetOfferSession() = 0;
  virtual Status initializeDeviceIdentity() = 0;
  virtual Status loadDeviceDirectory() = 0;
  virtual ConnectionState getState() = 0;
  virtual DeviceDirectory getDeviceDirectory() = 0;
  virtual Status startWidgetControlServer() = 0;
  virtual void checkForRequiredUpdate() = 0;
  virtual void startDesktopHeartbeat() = 0;
  virtual void requestServiceHandoffIfAvailable() = 0;
  virtual void connectToSignalingServer(std::stop_token stop) = 0;
  virtual void launchServiceUpdateChecker() = 0;
  virtual void disconnectWithPeer(const std::string& peerID) = 0;
  virtual void closeSignalingConnection() = 0;
  virtual void releaseDesktopOwnership() = 0;
  virtual void clearLocalRuntimeRecord() = 0;
};

std::unique_ptr<LifecycleSteps> appLifecycleSteps(App& app);

// The tasks a process starts at its beginning live here until its end: stopping asks
// each to stop (through its stop token) and waits for it.
class ProcessLifecycle {
 public:
  ProcessLifecycle(App& app, LifecycleSteps& steps);
  ~ProcessLifecycle();  // stops and joins the tasks
  ProcessLifecycle(const ProcessLifecycle&) = delete;
  ProcessLifecycle& operator=(const ProcessLifecycle&) = delete;

  // Called by the window host once, when the window exists, with its context.
  void startup(std::shared_ptr<UIContext> context);
  // Called by the window host once, when the window has closed for good.
  void shutdown();
  // Blocks until cancel is stopped or StopService closes serviceStopChan; returns the
  // identity error at once when the identity cannot be set up.
  Status runHeadless(std::stop_token cancel);

 private:
  void startTask(std::function<void(std::stop_token)> work);
  void stopTasks();

  App& app_;
  LifecycleSteps& steps_;
  std::mutex tasksMu_;
  std::vector<std::jthread> tasks_;  // guarded by tasksMu_
  bool shutDown_ = false;            // guarded by tasksMu_
};

// A headless run with the application's own operations.
Status runHeadless(App& app, std::stop_token cancel);

// Opens the window of the launch mode and runs the window host until it closes.
Status runWindowHost(App& app, const WindowOptions& options);

}  // namespace parlune
