/*
 * Runs a ServiceRun over an App and compares what it reports to a fake notifier with the exact
 * list expected. execute() blocks until the run ends, so cases that send controls to a running
 * service put it on a second thread, wait for a number of reports, and only then call deliver().
 * The cases that stop early deliver Stop first and call execute() on the test's own thread. The
 * host, the tray look and the waiting times come from parts(), which each case adjusts before it
 * builds the run.
 */
#include "service/service_run.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app.h"
#include "platform/fake/fake_service_notifier.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

const std::string kStarting = "STATUS=Starting";
const std::string kRunning = "READY=1\nSTATUS=Running";
const std::string kPaused = "STATUS=Paused";
const std::string kStopping = "STOPPING=1\nSTATUS=Stopping";

// A service run with a headless host that ends when cancelled (or with a given result)
// and looks for the tray's sessions that are only counted.
class ServiceRunTest : public ::testing::Test {
 protected:
  App app{LaunchConfig{}};
  std::shared_ptr<FakeServiceNotifier> notifier = std::make_shared<FakeServiceNotifier>();
  std::atomic<int> trayLooks{0};
  LogCapture log;

  ServiceRunParts parts(std::function<Status(std::stop_token)> headless = waitUntilCancelled) {
    ServiceRunParts p;
    p.notifier = notifier;
    p.runHeadless = std::move(headless);
    p.watchTraySessions = [this] { ++trayLooks; };
    p.trayDelay = 3600s;  // cases that look at the tray's sessions set their own
    p.stopGrace = 5s;
    return p;
  }

  // The predicate is false for good, so the wait can end only through the stop token;
  // condition_variable_any is used because it has a wait that takes one. The success it returns is
  // what gives a stopped run the exit code 0.
  static Status waitUntilCancelled(std::stop_token cancel) {
    std::mutex mu;
    std::condition_variable_any woken;
    std::unique_lock lock(mu);
    woken.wait(lock, cancel, [] { return false; });
    return Status::success();
  }
};

TEST_F(ServiceRunTest, StopReportsStoppingCancelsTheHostAndEndsCleanly) {
  ServiceRun run(app, parts());
  // The future is declared after the run and so destroyed before it; as it comes from std::async,
  // its destructor waits for execute(), and the thread can't outlive the run it uses.
  auto outcome = std::async(std::launch::async, [&] { return run.execute(); });
  // Starting and Running make two reports. Without this wait the stop could arrive before Running,
  // and the list below would differ.
  ASSERT_TRUE(notifier->waitForCount(2, 5s));
  {
    // execute() is on the other thread, so the callback is read under app.mu. The inner block
    // gives the lock back before the stop is delivered and the outcome awaited.
    std::lock_guard lock(app.mu);
    EXPECT_TRUE(static_cast<bool>(app.reportSvcStatus)) << "set while the service runs";
  }
  run.deliver(ServiceControl::Stop);
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  const ServiceRunOutcome result = outcome.get();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.headlessEnded);
  EXPECT_EQ(notifier->reports(), (std::vector<std::string>{kStarting, kRunning, kStopping}));
  for (const char* line : {"[Service] SCM execute basladi", "[Service] SCM running durumunda",
                           "[Service] SCM stop/shutdown alindi"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
  std::lock_guard lock(app.mu);
  EXPECT_FALSE(static_cast<bool>(app.reportSvcStatus)) << "cleared when the run ends";
}

TEST_F(ServiceRunTest, PauseAndContinueDriveSignalingAndReportThroughIt) {
  ServiceRun run(app, parts());
  auto outcome = std::async(std::launch::async, [&] { return run.execute(); });
  ASSERT_TRUE(notifier->waitForCount(2, 5s));

  run.deliver(ServiceControl::Pause);
  // The control reports Paused, and so does PauseSignaling through reportSvcStatus.
  ASSERT_TRUE(notifier->waitForCount(4, 5s));
  EXPECT_TRUE(app.IsSignalingPaused());
  // Continue is reported twice as Pause is, which takes the count from four to six.
  run.deliver(ServiceControl::Continue);
  ASSERT_TRUE(notifier->waitForCount(6, 5s));
  EXPECT_FALSE(app.IsSignalingPaused());

  // Pausing from elsewhere (the tray, the control server) shows in the manager too.
  app.PauseSignaling();
  // One report more, not two: no control was delivered, so only reportSvcStatus speaks.
  ASSERT_TRUE(notifier->waitForCount(7, 5s));

  run.deliver(ServiceControl::Stop);
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(notifier->reports(),
            (std::vector<std::string>{kStarting, kRunning, kPaused, kPaused, kRunning, kRunning,
                                      kPaused, kStopping}));
  EXPECT_TRUE(log.contains("[Service] SCM pause alindi"));
  EXPECT_TRUE(log.contains("[Service] SCM continue alindi"));
}

TEST_F(ServiceRunTest, HeadlessEndGivesTheExitCode) {
  struct Case {
    const char* name;
    Status result;
    int exitCode;
    const char* logged;
  };
  for (const Case& c :
       {Case{"failure", Error("kimlik kurulamadi"), 1,
             "[Service] headless hata: kimlik kurulamadi"},
        Case{"normal end", Status::success(), 0, "[Service] headless normal cikti"}}) {
    // A fresh notifier for each case keeps the reports of the last one out of the comparison. It
    // must be replaced before parts() copies the pointer. The log is shared by both cases, which
    // works because their lines differ.
    notifier = std::make_shared<FakeServiceNotifier>();
    ServiceRun run(app, parts([&c](std::stop_token) { return c.result; }));
    const ServiceRunOutcome outcome = run.execute();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
    EXPECT_TRUE(outcome.headlessEnded) << c.name;
    EXPECT_TRUE(log.contains(c.logged)) << c.name;
    // The host ended by itself and no stop was delivered, so no Stopping report follows Running.
    EXPECT_EQ(notifier->reports(), (std::vector<std::string>{kStarting, kRunning})) << c.name;
  }
}

TEST_F(ServiceRunTest, HostThatIgnoresStopIsLeftAfterTheGrace) {
  // The promises are shared and captured by value because the host is still waiting on them after
  // execute() has given up on it.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  auto p = parts([release, finished](std::stop_token) {
    release->get_future().wait();  // ignores the cancellation
    finished->set_value();
    return Status::success();
  });
  p.stopGrace = 200ms;
  ServiceRun run(app, std::move(p));
  run.deliver(ServiceControl::Stop);
  const auto started = std::chrono::steady_clock::now();
  const ServiceRunOutcome outcome = run.execute();
  // At least the full 200 ms must pass, which shows that the host was given its grace before it
  // was left. The exit code stays 0 all the same; only headlessEnded tells the two endings apart.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_FALSE(outcome.headlessEnded);
  // The abandoned host may still finish on its own without touching the ended run.
  release->set_value();
  EXPECT_EQ(finished->get_future().wait_for(5s), std::future_status::ready);
}

// A graphical session may open long after the service started (the login after a boot):
// the sessions are looked at from the delay on, again and again, until the service stops.
TEST_F(ServiceRunTest, TraySessionsAreWatchedFromTheDelayUntilStop) {
  auto p = parts();
  // With a 100 ms delay and 20 ms between looks, the third look is due after roughly 140 ms; the 5
  // s below only bound a slow machine.
  p.trayDelay = 100ms;
  p.traySessionInterval = 20ms;
  ServiceRun run(app, std::move(p));
  auto outcome = std::async(std::launch::async, [&] { return run.execute(); });
  ASSERT_TRUE(testing::eventually([&] { return trayLooks.load() >= 3; }, 5s, 10ms));
  run.deliver(ServiceControl::Stop);
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  const int looksAtStop = trayLooks.load();
  // Five intervals long, so a watch that went on after the run would be counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trayLooks.load(), looksAtStop) << "no look after the run ended";
}

TEST_F(ServiceRunTest, StopBeforeTheDelayLaunchesNoTray) {
  auto p = parts();
  p.trayDelay = 300ms;
  ServiceRun run(app, std::move(p));
  run.deliver(ServiceControl::Stop);
  EXPECT_EQ(run.execute().exitCode, 0);
  // The sleep goes past the 300 ms delay, so a look that was still scheduled when the run ended
  // would show up in the count.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(trayLooks.load(), 0);
}

}  // namespace
}  // namespace parlune
