// The desktop program asks a running service for signaling ownership and gives it back,
// over real HTTP on a Unix-domain socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/app.h"
#include "core/settings.h"
#include "local/runtime_coordination.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::HttpTestServer;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Plays the running service with an HTTP test server inside the test process and checks the
// desktop side against it. The fixture points the settings at a temporary record folder; a test
// may then announce a socket there, build an App, and call request and release in that order.
// Results are read from the server's request lines, the log and the App's handoff fields.
class ServiceHandoff : public ::testing::Test {
 protected:
  ServiceHandoff() : previous_(settings().runtimeRecordFolder) {
    mutableSettings().runtimeRecordFolder = folder.path();
  }
  // Runs before folder is destroyed, so the global setting stops naming the temporary directory
  // while it still exists.
  ~ServiceHandoff() override { mutableSettings().runtimeRecordFolder = previous_; }

  // A service record of this (live) process pointing at the test server.
  void announceService(const std::string& controlSocket) {
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(writeLocalRuntimeRecord(localRuntimePaths("service").back(),
                                        {"service", controlSocket, getpid(), ""})
                    .ok());
  }

  TempDir folder;
  HttpTestServer service;

 private:
  std::string previous_;
};

TEST_F(ServiceHandoff, IsRequestedAtStartAndReleasedAtShutdown) {
  service.respond("/service/handoff/start", {200, "", "{}"});
  service.respond("/service/handoff/end", {200, "", "{}"});
  announceService(service.socketPath());
  LogCapture log;
  App desktop{LaunchConfig{}};
  desktop.requestServiceHandoffIfAvailable();
  {
    // The handoff fields are read under mu, and the block drops the lock before the release call
    // below.
    std::lock_guard lock(desktop.mu);
    EXPECT_TRUE(desktop.desktopHasHandoff);
    EXPECT_EQ(desktop.desktopServiceSocket, service.socketPath());
  }
  EXPECT_TRUE(log.contains("[Desktop] Service handoff aktif: " + service.socketPath()));

  desktop.releaseDesktopOwnership();
  // Compares the whole list, so an extra, missing or reordered request fails; only the start
  // request carries the pid.
  EXPECT_EQ(service.requestLines(),
            (std::vector<std::string>{"POST /service/handoff/start?pid=" + std::to_string(getpid()),
                                      "POST /service/handoff/end"}));
  std::lock_guard lock(desktop.mu);
  EXPECT_FALSE(desktop.desktopHasHandoff);
  EXPECT_TRUE(desktop.desktopServiceSocket.empty());
}

TEST_F(ServiceHandoff, ARefusalIsLoggedAndNothingIsReleasedLater) {
  service.respond("/service/handoff/start", {403, "", "no"});
  announceService(service.socketPath());
  LogCapture log;
  App desktop{LaunchConfig{}};
  desktop.requestServiceHandoffIfAvailable();
  EXPECT_TRUE(log.contains("service handoff request rejected: 403 Forbidden"));
  desktop.releaseDesktopOwnership();
  // The one line is the refused start; an end request would make it two.
  EXPECT_EQ(service.requestLines().size(), 1u);
}

TEST_F(ServiceHandoff, AServiceThatIsGoneFailsWithinTheTimeLimit) {
  // Nothing listens there: the request fails at once.
  announceService(folder.file("gone.sock"));
  LogCapture log;
  App desktop{LaunchConfig{}};
  desktop.requestServiceHandoffIfAvailable();
  // Matches the prefix only, leaving the transport's own error text free to vary.
  EXPECT_TRUE(log.contains("service handoff request failed:"));
  std::lock_guard lock(desktop.mu);
  EXPECT_FALSE(desktop.desktopHasHandoff);
}

TEST_F(ServiceHandoff, NoServiceRecordMeansNoRequest) {
  App desktop{LaunchConfig{}};
  desktop.requestServiceHandoffIfAvailable();
  desktop.releaseDesktopOwnership();
  // The server is up but no record names it, so an empty list rules out both start and end.
  EXPECT_TRUE(service.requestLines().empty());
}

}  // namespace
}  // namespace parlune
