// Start and stop of a process: the order of the steps, against a double of the other
// areas' operations.

#include "app/lifecycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "core/logging.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Records every step in order. The signaling task runs until it is told to stop, as the
// real connection loop does.
class RecordingSteps : public LifecycleSteps {
 public:
  // Results that the steps below hand back. They are read without mu_, so a test sets them before
  // it starts the lifecycle, whose tasks run on other threads.
  Status identity = Status::success();
  Status directory = Status::success();
  Status controlServer = Status::success();
  ConnectionState state;
  DeviceDirectory devices;

  void initTray() override { record("initTray"); }
  void removeTrayIcon() override { record("removeTrayIcon"); }
  void startWidgetOfferSession() override { record("startWidgetOfferSession"); }
  Status initializeDeviceIdentity() override {
    record("initializeDeviceIdentity");
    return identity;
  }
  Status loadDeviceDirectory() override {
    record("loadDeviceDirectory");
    return directory;
  }
  ConnectionState getState() override {
    record("GetState");
    return state;
  }
  DeviceDirectory getDeviceDirectory() override {
    record("GetDeviceDirectory");
    return devices;
  }
  Status startWidgetControlServer() override {
    record("startWidgetControlServer");
    return controlServer;
  }
  void checkForRequiredUpdate() override { record("checkForRequiredUpdate"); }
  void startDesktopHeartbeat() override { record("startDesktopHeartbeat"); }
  void requestServiceHandoffIfAvailable() override { record("requestServiceHandoffIfAvailable"); }
  void connectToSignalingServer(std::stop_token stop) override {
    record("connectToSignalingServer");
    // The predicate is constantly false and nothing notifies this local condition variable, so a
    // stop request on the token is what ends the wait. It has to be condition_variable_any: the
    // plain condition_variable has no wait that takes a stop token. The entry recorded after the
    // wait lets tests see when the task really ended.
    std::mutex mu;
    std::condition_variable_any never;
    std::unique_lock lock(mu);
    never.wait(lock, stop, [] { return false; });
    record("signaling task stopped");
  }
  void launchServiceUpdateChecker() override { record("launchServiceUpdateChecker"); }
  void disconnectWithPeer(const std::string& peer) override {
    record("disconnectWithPeer(" + peer + ")");
  }
  void closeSignalingConnection() override { record("closeSignalingConnection"); }
  void releaseDesktopOwnership() override { record("releaseDesktopOwnership"); }
  void clearLocalRuntimeRecord() override { record("clearLocalRuntimeRecord"); }

  // Returns a copy taken under the lock, so a test can search it while tasks are still recording.
  Calls calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Searches the whole history, so a call recorded before the wait began counts too. Returns false
  // when the timeout passes first; with 0ms it checks once and does not wait.
  bool waitFor(const std::string& call, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
    });
  }

 private:
  // Steps arrive from the lifecycle's own thread and from its tasks, so the entry is added under
  // the lock, and waiters are woken to search the list again.
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable changed_;
  Calls calls_;
};

class RecordingContext : public UIContext {
 public:
  void emit(const std::string& event, const Json& arg) override {
    std::lock_guard lock(mu);
    events.emplace_back(event, arg);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;  // guarded by mu
};

// Calls without the tasks' own entries, whose place depends on thread timing.
Calls inline_(Calls calls) {
  // Works on the by-value parameter, so the caller's full list stays intact for checks on where
  // the task entries stand.
  std::erase_if(calls, [](const std::string& c) {
    return c == "connectToSignalingServer" || c == "checkForRequiredUpdate" ||
           c == "launchServiceUpdateChecker" || c == "signaling task stopped";
  });
  return calls;
}

// A call that was not recorded gives calls.size(), one past the last valid index. Tests that
// compare positions have to rule that value out.
std::ptrdiff_t indexOf(const Calls& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

LaunchConfig serviceConfig() {
  LaunchConfig config;
  config.service = true;
  return config;
}

TEST(RunHeadless, StopServiceEndsTheRunInTheOrderDisconnectCloseClear) {
  App app(serviceConfig());
  RecordingSteps steps;
  ProcessLifecycle lifecycle(app, steps);
  // runHeadless blocks until it is stopped, so it runs on a second thread while the test stops it
  // from this one.
  auto run = std::async(std::launch::async, [&] { return lifecycle.runHeadless({}); });
  ASSERT_TRUE(steps.waitFor("connectToSignalingServer"));
  // inline_ drops this entry from the comparison below, so the wait is what proves that the
  // service mode launches the checker.
  ASSERT_TRUE(steps.waitFor("launchServiceUpdateChecker"));
  EXPECT_EQ(run.wait_for(100ms), std::future_status::timeout) << "runHeadless must block";

  app.StopService();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(run.get().ok());

  const Calls calls = steps.calls();
  // The empty parentheses in "disconnectWithPeer()" come from the recorder, which writes the peer
  // argument between them: the session is closed without naming a peer.
  EXPECT_EQ(inline_(calls),
            (Calls{"initializeDeviceIdentity", "loadDeviceDirectory", "startWidgetControlServer",
                   "disconnectWithPeer()", "closeSignalingConnection", "clearLocalRuntimeRecord"}));
  // The signaling task is told to stop only after the session and connection are closed,
  // and the run does not return before it has ended.
  EXPECT_GT(indexOf(calls, "signaling task stopped"), indexOf(calls, "clearLocalRuntimeRecord"));
  // Needed beside the check above: a missing entry would have the index calls.size(), which is
  // also greater than the index of clearLocalRuntimeRecord. Being below the size proves that the
  // task did end.
  EXPECT_LT(indexOf(calls, "signaling task stopped"), static_cast<std::ptrdiff_t>(calls.size()));
}

TEST(RunHeadless, CancellingTheGivenContextEndsItToo) {
  App app(serviceConfig());
  RecordingSteps steps;
  ProcessLifecycle lifecycle(app, steps);
  std::stop_source cancel;
  auto run =
      std::async(std::launch::async, [&] { return lifecycle.runHeadless(cancel.get_token()); });
  ASSERT_TRUE(steps.waitFor("connectToSignalingServer"));
  // The second way to end the run: the stop request comes through the caller's token, and
  // StopService is not called.
  cancel.request_stop();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(run.get().ok());
  // With a timeout of 0ms this passes only if the task had already ended when runHeadless
  // returned.
  EXPECT_TRUE(steps.waitFor("signaling task stopped", 0ms));
}

TEST(RunHeadless, IdentityFailureReturnsAtOnceBeforeAnythingStarts) {
  App app(serviceConfig());
  RecordingSteps steps;
  steps.identity = Error("machine id unreadable");
  ProcessLifecycle lifecycle(app, steps);
  // Called on the test's own thread, unlike in the tests above: with a failed identity the call
  // has to return by itself, and nobody would stop it otherwise.
  Status result = lifecycle.runHeadless({});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "machine id unreadable");
  // The failed step is the whole history. Neither the directory nor the signaling task was
  // touched, and no closing steps ran for things that had not been started.
  EXPECT_EQ(steps.calls(), Calls{"initializeDeviceIdentity"});
}

TEST(RunHeadless, DirectoryAndControlServerFailuresAreLoggedAndTheRunGoesOn) {
  testing::LogCapture log;
  App app(serviceConfig());
  RecordingSteps steps;
  // Both errors arise after the identity step. Reaching connectToSignalingServer below shows that
  // the run got past them, and its result is still a success.
  steps.directory = Error("bad json");
  steps.controlServer = Error("address in use");
  ProcessLifecycle lifecycle(app, steps);
  auto run = std::async(std::launch::async, [&] { return lifecycle.runHeadless({}); });
  ASSERT_TRUE(steps.waitFor("connectToSignalingServer"));
  app.StopService();
  EXPECT_TRUE(run.get().ok());
  EXPECT_NE(log.text().find("device directory load failed: bad json"), std::string::npos);
  EXPECT_NE(log.text().find("widget control server failed: address in use"), std::string::npos);
}

TEST(RunHeadless, EmitsNoEventsEvenWhenAContextWasSetBefore) {
  App app(serviceConfig());
  auto context = std::make_shared<RecordingContext>();
  app.setUIContext(context);
  RecordingSteps steps;
  ProcessLifecycle lifecycle(app, steps);
  auto run = std::async(std::launch::async, [&] { return lifecycle.runHeadless({}); });
  ASSERT_TRUE(steps.waitFor("connectToSignalingServer"));
  // Sent once the signaling task is running, so the run is past its start and must by then keep
  // events away from the context set above.
  app.emit("state:update", Json::object());
  app.StopService();
  EXPECT_TRUE(run.get().ok());
  EXPECT_TRUE(context->events.empty());
}

TEST(Startup, MainWindowRunsEveryStepInOrderAndEmitsStateThenDevices) {
  testing::LogCapture log;
  App app(LaunchConfig{});
  RecordingSteps steps;
  // Unlike runHeadless, the main window's startup survives a failed identity: the error goes to
  // the log, and the complete list of steps is still expected below.
  steps.identity = Error("no machine id");
  steps.state.MyID = "ABCD2345";
  steps.state.Status = "idle";
  steps.devices.theme = "corporate";
  auto context = std::make_shared<RecordingContext>();
  {
    ProcessLifecycle lifecycle(app, steps);
    lifecycle.startup(context);
    ASSERT_TRUE(steps.waitFor("connectToSignalingServer"));
    ASSERT_TRUE(steps.waitFor("checkForRequiredUpdate"));
    // GetState and GetDeviceDirectory come after the load, and they supply the contents of the two
    // events checked at the end. The control server and the heartbeat start after that.
    EXPECT_EQ(inline_(steps.calls()),
              (Calls{"initializeDeviceIdentity", "loadDeviceDirectory", "GetState",
                     "GetDeviceDirectory", "startWidgetControlServer", "startDesktopHeartbeat",
                     "requestServiceHandoffIfAvailable"}));
    lifecycle.shutdown();
    const Calls calls = inline_(steps.calls());
    // Seven startup entries plus three from shutdown make ten. A further step, such as
    // disconnectWithPeer or closeSignalingConnection, would break this count even if the last
    // three were right.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(Calls(calls.end() - 3, calls.end()),
              (Calls{"releaseDesktopOwnership", "clearLocalRuntimeRecord", "removeTrayIcon"}));
    EXPECT_TRUE(steps.waitFor("signaling task stopped", 0ms)) << "shutdown stops the tasks";
  }
  EXPECT_NE(log.text().find("stable device id init failed: no machine id"), std::string::npos);
  // Exactly two events, state before devices. The values set on the double must come back in them,
  // "ABCD2345" under the key myId and "corporate" under theme.
  ASSERT_EQ(context->events.size(), 2u);
  EXPECT_EQ(context->events[0].first, "state:update");
  EXPECT_EQ(context->events[0].second["myId"], "ABCD2345");
  EXPECT_EQ(context->events[1].first, "devices:update");
  EXPECT_EQ(context->events[1].second["theme"], "corporate");
  // Startup installs the context it was given in the app, and shutdown leaves it there.
  EXPECT_EQ(app.uiContext(), context);
}

struct StartupCase {
  // Becomes the end of the test's name, so GoogleTest wants it unique and made of letters, digits
  // and underscores.
  const char* name;
  LaunchConfig config;
  Calls expected;  // inline steps after startup, none of the main window's when it stops early
};

class StartupModesTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupModesTest, StopsWhereTheModeSays) {
  App app(GetParam().config);
  RecordingSteps steps;
  ProcessLifecycle lifecycle(app, steps);
  lifecycle.startup(std::make_shared<RecordingContext>());
  // A step that should come can be waited for, which ends as soon as it is recorded. A step that
  // should stay away can only be given enough time to appear.
  if (std::find(GetParam().expected.begin(), GetParam().expected.end(),
                "startWidgetOfferSession") != GetParam().expected.end()) {
    ASSERT_TRUE(steps.waitFor("startWidgetOfferSession"));
  } else {
    std::this_thread::sleep_for(700ms);  // longer than the service widget's delay
  }
  EXPECT_EQ(inline_(steps.calls()), GetParam().expected);
}

// The payload separates the two widget cases: the one that carries an offer goes on to
// startWidgetOfferSession, the other expects no inline step.
LaunchConfig widgetConfig(const std::string& payload) {
  LaunchConfig config;
  config.widget = true;
  config.widgetControlSocket = "http://127.0.0.1:4567";
  config.widgetOfferPayload = payload;
  return config;
}

LaunchConfig trayConfig() {
  // Built on the widget configuration, so both flags are set. The tray case expects initTray and
  // no offer session, which shows that the tray flag decides.
  LaunchConfig config = widgetConfig("");
  config.tray = true;
  return config;
}

LaunchConfig updateConfig() {
  LaunchConfig config;
  config.updateCheck = true;
  return config;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StartupModesTest,
    ::testing::Values(StartupCase{"SessionWidgetShowsItsParentOnly", widgetConfig(""), {}},
                      StartupCase{"ServiceWidgetAnswersItsOffer",
                                  widgetConfig(R"({"mode":"udp"})"),
                                  {"startWidgetOfferSession"}},
                      StartupCase{"TrayWindowOfTheServiceMakesItsIcon", trayConfig(), {"initTray"}},
                      StartupCase{"UpdateWindowLeavesTheRestToThePage", updateConfig(), {}}),
    [](const auto& info) { return info.param.name; });

TEST(Startup, ShutdownBeforeTheServiceWidgetDelayCancelsItsSession) {
  App app(widgetConfig(R"({"mode":"udp"})"));
  RecordingSteps steps;
  {
    ProcessLifecycle lifecycle(app, steps);
    lifecycle.startup(std::make_shared<RecordingContext>());
    lifecycle.shutdown();
  }
  // Gives a session start that was not cancelled the time to show up in the calls.
  std::this_thread::sleep_for(600ms);
  const Calls calls = steps.calls();
  // Counts this one call instead of comparing the list, as shutdown may record steps of its own.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "startWidgetOfferSession"), 0);
}

}  // namespace
}  // namespace parlune
