// The requests a tray or widget makes to the service that started it, from a socket of
// another user (the session the service starts them in need not be the one logind calls
// active): the service refuses them unless they carry the secret it handed over.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "app/app.h"
#include "local/control_server.h"
#include "local/service_password_link.h"
#include "local/widget_client.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "service/service_password.h"
#include "session/remote_input_message.h"
#include "support/test_support.h"

namespace parlune {
namespace {

constexpr uid_t kNobody = 65534;

// Runs the call on a thread whose effective user is nobody: the kernel reports that user
// for the connections it (and the threads it starts) make, which the control server
// checks. The raw system call changes only this thread (the C library's setresuid would
// change every thread of the process); the test's other threads stay root, and this thread
// ends without ever acting as root again.
void asNobody(const std::function<void()>& call) {
  std::thread([&] {
    if (::syscall(SYS_setresuid, -1, kNobody, -1) != 0) {
      ADD_FAILURE() << "cannot become nobody on this thread";
      return;
    }
    call();
  }).join();
}

class OwnerSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to open sockets as another user";
    ASSERT_TRUE(service.startWidgetControlServer().ok());
    std::lock_guard lock(service.mu);
    secret = service.widgetServer->secret();
  }

  // The tray the service started: widget mode with the service's control URL.
  App tray() {
    LaunchConfig config;
    config.widget = true;
    config.tray = true;
    config.widgetControlSocket = service.currentWidgetControlSocket();
    return App(config, platform);
  }

  static LaunchConfig serviceConfig() {
    LaunchConfig config;
    config.service = true;
    return config;
  }

  testing::TempDir folder;
  testing::ScopedEnv appData{"APPDATA", folder.path()};
  testing::ScopedEnv programData{"ProgramData", folder.path()};
  testing::ScopedEnv noSecret{kControlSecretEnv, std::nullopt};
  Platform platform = [] {
    Platform p;
    p.display = std::make_shared<FakeDisplayLayer>(std::vector<DisplayBounds>{{0, 0, 800, 600}});
    p.input = std::make_shared<FakeInputLayer>();
    return p;
  }();
  App service{serviceConfig(), platform};
  std::string secret;
};

struct ForwardCase {
  const char* name;
  // Makes the request from the tray; true when the service acted on it.
  std::function<bool(App& service, App& tray)> reachesService;
};

void PrintTo(const ForwardCase& forward, std::ostream* out) {
  *out << forward.name;
}

class OwnerSecretForward : public OwnerSecret, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(OwnerSecretForward, RefusedWithoutTheSecretAndAcceptedWithIt) {
  {
    App withoutSecret = tray();
    EXPECT_FALSE(GetParam().reachesService(service, withoutSecret))
        << "accepted without the secret";
  }
  testing::ScopedEnv handedOver{kControlSecretEnv, secret};
  App withSecret = tray();
  EXPECT_TRUE(GetParam().reachesService(service, withSecret)) << "refused with the secret";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnerSecretForward,
    ::testing::Values(
        ForwardCase{"CheckUpdatesPreference",
                    [](App& service, App& tray) {
                      {
                        std::lock_guard lock(service.mu);
                        service.devices.checkUpdates.reset();
                      }
                      asNobody(
                          [&] { [[maybe_unused]] Status saved = tray.SetCheckUpdates(false); });
                      std::jthread forward;  // the preference goes to the service in a task
                      {
                        std::lock_guard lock(tray.mu);
                        forward = std::move(tray.checkUpdatesForwardTask);
                      }
                      if (forward.joinable()) forward.join();
                      std::lock_guard lock(service.mu);
                      return service.devices.checkUpdates == std::optional<bool>(false);
                    }},
        ForwardCase{"PausedQuery",
                    [](App& service, App& tray) {
                      {
                        std::lock_guard lock(service.mu);
                        service.signalingPaused = true;
                      }
                      bool paused = false;
                      asNobody([&] { paused = tray.IsSignalingPaused(); });
                      return paused;
                    }},
        ForwardCase{"InputForward",
                    [](App&, App& tray) {
                      Status forwarded = Error("not sent");
                      RemoteInputMessage move;
                      move.Type = "move";
                      move.X = 0.5;
                      move.Y = 0.5;
                      asNobody([&] { forwarded = tray.forwardInputToService(move); });
                      return forwarded.ok();
                    }},
        ForwardCase{"OwnerState",
                    [](App&, App& tray) {
                      bool answered = false;
                      asNobody([&] { answered = tray.GetWidgetParentState().ok(); });
                      return answered;
                    }},
        // The tray's "Uzak Erişim Şifresi" runs as the session's user, who cannot read
        // the root-only password file.
        ForwardCase{"PasswordRead",
                    [](App&, App& tray) {
                      if (!saveServicePassword("kayitli-sifre").ok()) return false;
                      Result<std::string> seen = Error("not asked");
                      asNobody(
                          [&] { seen = servicePasswordForThisUser(tray.widgetControlSocket); });
                      return seen.ok() && seen.value() == "kayitli-sifre";
                    }},
        ForwardCase{"PasswordChange",
                    [](App&, App& tray) {
                      if (!saveServicePassword("kayitli-sifre").ok()) return false;
                      Status saved = Error("not asked");
                      asNobody([&] {
                        saved = setServicePasswordForThisUser("yeni-sifre-42",
                                                              tray.widgetControlSocket);
                      });
                      return saved.ok() && GetServicePassword() == "yeni-sifre-42";
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// What the session's user is told when the service refuses a password or is not there, and
// that the password file is left as it was.
TEST_F(OwnerSecret, PasswordChangesThroughTheServiceKeepItsRules) {
  ASSERT_TRUE(saveServicePassword("kayitli-sifre").ok());
  testing::ScopedEnv handedOver{kControlSecretEnv, secret};
  const std::string socket = service.currentWidgetControlSocket();
  Status tooShort = Status::success();
  Status noService = Status::success();
  Result<std::string> unread = std::string();
  asNobody([&] {
    tooShort = setServicePasswordForThisUser("kisa", socket);
    noService = setServicePasswordForThisUser("yeterince-uzun", "");
    unread = servicePasswordForThisUser(folder.file("no-such.sock"));
  });
  ASSERT_FALSE(tooShort.ok());
  EXPECT_EQ(tooShort.error(), "Şifre en az 8 karakter olmalıdır.");
  ASSERT_FALSE(noService.ok());
  EXPECT_NE(noService.error().find("servis"), std::string::npos) << noService.error();
  EXPECT_FALSE(unread.ok());
  EXPECT_EQ(GetServicePassword(), "kayitli-sifre");
}

// Only the service holds the password: a desktop program's control server has no route
// for it, so it neither shows nor takes one.
TEST_F(OwnerSecret, ADesktopProgramKnowsNoPasswordRoute) {
  App desktop{LaunchConfig{}, platform};
  ASSERT_TRUE(desktop.startWidgetControlServer().ok());
  std::string desktopSecret;
  {
    std::lock_guard lock(desktop.mu);
    desktopSecret = desktop.widgetServer->secret();
  }
  testing::ScopedEnv handedOver{kControlSecretEnv, desktopSecret};
  auto read = ownerRequest(desktop.currentWidgetControlSocket(), "GET", "/service/password");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->statusCode, 404);
}

}  // namespace
}  // namespace parlune
