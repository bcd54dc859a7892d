// Desktop notifications against a real session bus started for the test, with the test
// playing the desktop's notification service; and the desktop program's notice of an
// incoming connection request.

#include "platform/desktop_notification.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "support/bus_service.h"
#include "support/log_capture.h"
#include "support/session_bus.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

struct Shown {
  std::string app;
  std::string icon;
  std::string title;
  std::string body;
};

// The desktop's side: owns org.freedesktop.Notifications and records what it is asked to show.
class NotificationService {
 public:
  std::optional<Shown> waitForOne(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!arrived_.wait_for(lock, timeout, [this] { return !shown_.empty(); })) return {};
    return shown_.front();
  }

 private:
  static int onNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* body = nullptr;
    if (int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &title, &body); r < 0) {
      return r;
    }
    auto& self = *static_cast<NotificationService*>(userdata);
    {
      std::lock_guard lock(self.mu_);
      self.shown_.push_back({app, icon, title, body});
    }
    self.arrived_.notify_all();
    return sd_bus_reply_method_return(m, "u", 1u);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<Shown> shown_;  // guarded by mu_
  testing::BusService service_{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", kVtable, this};
};

TEST(DesktopNotification, ReachesTheDesktopsNotificationService) {
  testing::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  NotificationService desktop;
  ASSERT_TRUE(sendDesktopNotification({"Başlık ğüşiöç", "Gövde"}).ok());
  auto shown = desktop.waitForOne(5s);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->app, "Parlune");
  EXPECT_EQ(shown->icon, "parlune");
  EXPECT_EQ(shown->title, "Başlık ğüşiöç");
  EXPECT_EQ(shown->body, "Gövde");
}

// No notification service on the bus: nothing waits for one, and the caller goes on.
TEST(DesktopNotification, NoNotificationServiceIsNoFailure) {
  testing::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  EXPECT_TRUE(sendDesktopNotification({"Başlık", "Gövde"}).ok());
}

TEST(DesktopNotification, WithoutASessionBusItFails) {
  testing::TempDir folder;
  testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder.path() + "/none");
  EXPECT_FALSE(sendDesktopNotification({"Başlık", "Gövde"}).ok());
}

struct RequestCase {
  const char* name;
  bool widget;
  bool notifies;
};

class IncomingRequestNotice : public ::testing::TestWithParam<RequestCase> {};

// "Gelen Bağlantı İsteği" appears in the desktop program's main window; a widget (which
// relays a session's messages) has none and tells the desktop nothing.
TEST_P(IncomingRequestNotice, OnlyTheDesktopProgramNotifies) {
  testing::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  NotificationService desktop;
  testing::LogCapture log;
  LaunchConfig config;
  config.widget = GetParam().widget;
  App app(config);
  app.handleSignalingMessage("offer", "PEER1234", "SELF1234", R"({"sdp":"v=0"})");
  if (GetParam().notifies) {
    auto shown = desktop.waitForOne(5s);
    ASSERT_TRUE(shown) << log.text();
    EXPECT_EQ(shown->title, "Gelen Bağlantı İsteği");
    EXPECT_EQ(shown->body, "PEER1234 bağlanmak istiyor.");
  } else {
    // The desktop program's notice is sent before the call returns; none came.
    ASSERT_TRUE(sendDesktopNotification({"marker", ""}).ok());
    auto first = desktop.waitForOne(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "marker");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, IncomingRequestNotice,
                         ::testing::Values(RequestCase{"DesktopProgram", false, true},
                                           RequestCase{"Widget", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlune
