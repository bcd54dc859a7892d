#include "local/runtime_coordination.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app.h"
#include "core/settings.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

LaunchConfig serviceConfig() {
  LaunchConfig config;
  config.service = true;
  return config;
}

long endedProcessID() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class Coordination : public ::testing::Test {
 protected:
  Coordination() : previous_(settings().runtimeRecordFolder) {
    mutableSettings().runtimeRecordFolder = folder.path();
  }
  ~Coordination() override { mutableSettings().runtimeRecordFolder = previous_; }

  void writeDesktopRecord(long pid, std::chrono::seconds age, const std::string& url) {
    ASSERT_TRUE(writeLocalRuntimeRecord(
                    localRuntimePaths("desktop").back(),
                    {"desktop", url, pid, formatRFC3339(std::chrono::system_clock::now() - age)})
                    .ok());
  }
  void setHandoff(App& app, long pid) {
    std::lock_guard lock(app.mu);
    app.serviceHandoff = true;
    app.desktopPID = pid;
  }

  TempDir folder;
  ScopedEnv programData{"ProgramData", std::nullopt};
  ScopedEnv publicFolder{"Public", std::nullopt};

 private:
  std::string previous_;
};

TEST_F(Coordination, OnlyTheServiceEverYields) {
  writeDesktopRecord(getpid(), 0s, "http://127.0.0.1:1");
  App desktop{LaunchConfig{}};
  EXPECT_FALSE(desktop.serviceShouldYieldToDesktop());
  App service{serviceConfig()};
  EXPECT_TRUE(service.serviceShouldYieldToDesktop());
}

TEST_F(Coordination, AFreshDesktopRecordIsLoggedOncePerChangeOfReason) {
  App service{serviceConfig()};
  LogCapture log;
  EXPECT_FALSE(service.serviceShouldYieldToDesktop());

  writeDesktopRecord(getpid(), 0s, "http://127.0.0.1:1111");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(service.serviceShouldYieldToDesktop());
  writeDesktopRecord(getpid(), 0s, "http://127.0.0.1:2222");
  EXPECT_TRUE(service.serviceShouldYieldToDesktop());
  EXPECT_EQ(
      log.count("[Service] Desktop aktif, signaling ownership beklemede: http://127.0.0.1:1111"),
      1u);
  EXPECT_EQ(
      log.count("[Service] Desktop aktif, signaling ownership beklemede: http://127.0.0.1:2222"),
      1u);

  writeDesktopRecord(getpid(), 13s, "http://127.0.0.1:2222");  // gone stale
  EXPECT_FALSE(service.serviceShouldYieldToDesktop());
  EXPECT_FALSE(service.serviceShouldYieldToDesktop());
  EXPECT_EQ(log.count("[Service] Desktop gorunmuyor, signaling ownership service'e donuyor"), 1u);
}

TEST_F(Coordination, AHandoffFromALiveProcessYieldsWithoutARecord) {
  App service{serviceConfig()};
  setHandoff(service, getpid());
  LogCapture log;
  EXPECT_TRUE(service.serviceShouldYieldToDesktop());
  EXPECT_TRUE(service.serviceShouldYieldToDesktop());
  EXPECT_EQ(log.count("[Service] Desktop aktif (Handoff PID " + std::to_string(getpid()) +
                      "), signaling ownership beklemede"),
            1u);
}

TEST_F(Coordination, AHandoffWhoseDesktopDiedReturnsOwnership) {
  App service{serviceConfig()};
  setHandoff(service, endedProcessID());
  LogCapture log;
  EXPECT_FALSE(service.serviceShouldYieldToDesktop());
  EXPECT_TRUE(log.contains(
      "[Service] Handoff desktop process is not running, returning ownership to service"));
  std::lock_guard lock(service.mu);
  EXPECT_FALSE(service.serviceHandoff);
  EXPECT_EQ(service.desktopPID, 0);
}

TEST_F(Coordination, AHandoffWithoutProcessIdYieldsOnlyWhileTheRecordIsFresh) {
  App service{serviceConfig()};
  setHandoff(service, 0);
  LogCapture log;
  writeDesktopRecord(getpid(), 0s, "http://127.0.0.1:3333");
  EXPECT_TRUE(service.serviceShouldYieldToDesktop());
  {
    std::lock_guard lock(service.mu);
    EXPECT_EQ(service.serviceYieldReason, "desktop-handoff:http://127.0.0.1:3333");
  }
  writeDesktopRecord(getpid(), 20s, "http://127.0.0.1:3333");
  EXPECT_FALSE(service.serviceShouldYieldToDesktop());
  std::lock_guard lock(service.mu);
  EXPECT_FALSE(service.serviceHandoff);
}

TEST_F(Coordination, OnlyTheDesktopAndTheServicePublishAndClear) {
  struct Case {
    const char* name;
    LaunchConfig config;
    const char* file;  // empty: nothing is written
  };
  LaunchConfig widget, tray, service = serviceConfig();
  widget.widget = true;
  tray.tray = true;
  const Case cases[] = {{"desktop", LaunchConfig{}, "desktop.json"},
                        {"service", service, "service.json"},
                        {"widget", widget, ""},
                        {"tray", tray, ""}};
  for (const Case& c : cases) {
    App app{c.config};
    {
      std::lock_guard lock(app.mu);
      app.widgetControlSocket = "/run/parlune/control-1-1.sock";
    }
    ASSERT_TRUE(app.publishLocalRuntimeRecord().ok()) << c.name;
    const std::vector<std::string> written = [&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
      }
      return names;
    }();
    if (*c.file == '\0') {
      EXPECT_TRUE(written.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(written, std::vector<std::string>{c.file}) << c.name;
    auto record = readLocalRuntimeRecord(folder.file(c.file));
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->mode, c.name);
    EXPECT_EQ(record->controlSocket, "/run/parlune/control-1-1.sock");
    EXPECT_EQ(record->pid, getpid());
    EXPECT_TRUE(recordFresh(record.value(), 2s));
    app.clearLocalRuntimeRecord();
    EXPECT_FALSE(std::filesystem::exists(folder.file(c.file))) << c.name;
  }
}

TEST_F(Coordination, NothingIsPublishedWithoutAControlServer) {
  App desktop{LaunchConfig{}};
  ASSERT_TRUE(desktop.publishLocalRuntimeRecord().ok());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(Coordination, AnUnwritableLocationIsTheError) {
  mutableSettings().runtimeRecordFolder = "/proc/parlune-cannot-write-here";
  App desktop{LaunchConfig{}};
  {
    std::lock_guard lock(desktop.mu);
    desktop.widgetControlSocket = "/run/parlune/control-1-1.sock";
  }
  EXPECT_FALSE(desktop.publishLocalRuntimeRecord().ok());
}

TEST_F(Coordination, TheHeartbeatPublishesAtOnceAndStopsClearingTheRecord) {
  App desktop{LaunchConfig{}};
  {
    std::lock_guard lock(desktop.mu);
    desktop.widgetControlSocket = "/run/parlune/control-1-1.sock";
  }
  desktop.startDesktopHeartbeat();
  desktop.startDesktopHeartbeat();  // one heartbeat per process
  EXPECT_TRUE(discoverDesktopRuntime().has_value());
  desktop.stopDesktopHeartbeat();
  EXPECT_FALSE(discoverDesktopRuntime().has_value());
}

}  // namespace
}  // namespace parlune
