// The StatusNotifierItem icon against a real D-Bus session bus started for the test, with
// the test playing the tray host (the StatusNotifierWatcher) and busctl playing the panel
// that reads the menu and clicks.

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "platform/tray_icon.h"
#include "support/background_process.h"
#include "support/bus_service.h"
#include "support/session_bus.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::runProcess;
using testing::ScopedEnv;
using testing::SessionBus;
using testing::TempDir;

// The tray host's side: owns org.kde.StatusNotifierWatcher and records registrations.
class FakeWatcher {
 public:
  // Returns the newest registration, or nothing after the timeout. The predicate is checked before
  // sleeping, so an item that registered before this call is found at once. Entries stay in the
  // list.
  std::optional<std::string> waitForItem(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!registered_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return {};
    return items_.back();
  }

 private:
  // sd-bus takes a plain C function, hence static: the object comes back through userdata, the
  // `this` given to service_. The test thread sleeps in waitForItem meanwhile, so this has to run
  // on another thread.
  static int onRegister(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* service = nullptr;
    // The string read belongs to the message; push_back below copies it into a std::string before
    // the message goes away. A negative return makes sd-bus answer the caller with an error.
    if (int r = sd_bus_message_read(m, "s", &service); r < 0) return r;
    auto& self = *static_cast<FakeWatcher*>(userdata);
    {
      std::lock_guard lock(self.mu_);
      self.items_.push_back(service);
    }
    self.registered_.notify_all();
    return sd_bus_reply_method_return(m, "");
  }
  // sd-bus keeps a pointer to this table instead of copying it, so it is static and outlives the
  // service. The UNPRIVILEGED flag lets an ordinary caller use the method.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::mutex mu_;
  std::condition_variable registered_;
  std::vector<std::string> items_;  // guarded by mu_
  // Declared last, so the mutex, condition and list exist before the first registration can
  // arrive, and this member is destroyed before them.
  testing::BusService service_{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", kVtable, this};
};

// Records what the icon's callbacks receive.
struct Clicks {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<int> commands;  // guarded by mu
  int activations = 0;        // guarded by mu
  bool checked = true;        // guarded by mu: the check mark the menu shows

  // The lambdas capture `this`, so a Clicks must outlive the icon that holds them; the tests
  // declare it before the icon for that reason.
  TrayIconCallbacks callbacks() {
    return {[this] {
              std::lock_guard lock(mu);
              // Built anew on each call from the current `checked`, which is how a click shows up
              // in the next layout. The third entry is the separator.
              return std::vector<TrayMenuItem>{
                  {1002, "Servisi Duraklat"},
                  {1003, "Güncellemeleri kontrol et", false, true, checked},
                  {0, "", true},
                  {1004, "Servisi Kapat"}};
            },
            [this] {
              std::lock_guard lock(mu);
              ++activations;
              changed.notify_all();
            },
            [this](int id) {
              std::lock_guard lock(mu);
              commands.push_back(id);
              // Any command flips the mark, whatever its id. It starts as true, so one click
              // leaves it false.
              checked = !checked;
              changed.notify_all();
            }};
  }
  // The predicate runs with mu held: it may read the guarded fields directly but must not lock mu
  // again. False means that 5 s passed without it holding.
  template <typename Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 5s, pred);
  }
};

Json busctl(const std::vector<std::string>& args) {
  // "--" ends the options: arguments such as -1 are values.
  std::vector<std::string> argv = {"busctl", "--user", "--json=short", "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ProcessResult result = runProcess(argv);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
  // failed call is reported and the function goes on.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Empty output is not valid JSON, so it becomes a null Json instead of reaching the parser.
  if (result.out.empty()) return Json();
  return Json::parse(result.out);
}

// The labels and toggle states of the top-level menu, from GetLayout's JSON form.
std::vector<std::pair<std::string, int>> menuEntries(const std::string& service) {
  // Signature "iias": parent 0 is the root, depth -1 means all levels, and an array of length 0
  // asks for all properties.
  const Json layout = busctl(
      {"call", service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", "0", "-1", "0"});
  std::vector<std::pair<std::string, int>> entries;
  // The reply is a revision followed by the root node, and a node is id, properties, children. So
  // [1][2] picks the root's children. Each child is wrapped in a variant, whose "data" is again
  // such a node.
  for (const Json& child : layout["data"][1][2]) {
    const Json& props = child["data"][1];
    // An entry with a "type" property is taken as a separator; it has no label to read.
    if (props.contains("type")) {
      entries.push_back({"---", -1});
      continue;
    }
    // -1 marks an item without a check mark, distinct from 0 (unchecked) and 1 (checked).
    const int toggle =
        props.contains("toggle-state") ? props["toggle-state"]["data"].get<int>() : -1;
    entries.push_back({props["label"]["data"].get<std::string>(), toggle});
  }
  return entries;
}

TEST(TrayIcon, RegistersWithTheTrayHostAndServesItsMenu) {
  SessionBus bus;
  ASSERT_TRUE(bus.ready());
  // The watcher must own its name before show() runs; without a tray host show() returns an error,
  // as the next test checks.
  FakeWatcher watcher;
  Clicks clicks;
  std::unique_ptr<TrayIconHost> icon = CreateTrayIconHost();
  ASSERT_TRUE(icon->show({"Parlune", "application-x-executable", ""}, clicks.callbacks()).ok());
  // The registered string is the icon's bus name, used as the destination of the calls below.
  const std::optional<std::string> service = watcher.waitForItem(5s);
  ASSERT_TRUE(service);

  const Json title = busctl(
      {"get-property", *service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title"});
  EXPECT_EQ(title["data"], "Parlune");
  const Json menu = busctl(
      {"get-property", *service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu"});
  EXPECT_EQ(menu["data"], "/MenuBar");

  using Entries = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(menuEntries(*service), (Entries{{"Servisi Duraklat", -1},
                                            {"Güncellemeleri kontrol et", 1},
                                            {"---", -1},
                                            {"Servisi Kapat", -1}}));

  // The panel clicks the update item: the command arrives and the next menu shows the new
  // check mark.
  busctl({"call", *service, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", "1003",
          "clicked", "s", "", "0"});
  // The callback need not have run by the time busctl returns, so the test waits for its effect.
  ASSERT_TRUE(clicks.waitUntil([&] { return !clicks.commands.empty(); }));
  EXPECT_EQ(clicks.commands, std::vector<int>{1003});
  EXPECT_EQ(menuEntries(*service)[1].second, 0);

  // Events that are not clicks, and clicks on the separator, do nothing.
  busctl({"call", *service, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", "1004",
          "hovered", "s", "", "0"});
  busctl({"call", *service, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", "100002",
          "clicked", "s", "", "0"});

  busctl({"call", *service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii",
          "10", "10"});
  // The activation is sent after the two ignored events. Once it has arrived, a command list that
  // still holds just 1003 shows that they added nothing.
  ASSERT_TRUE(clicks.waitUntil([&] { return clicks.activations == 1; }));
  EXPECT_EQ(clicks.commands, std::vector<int>{1003});

  icon->remove();
  // Calls runProcess directly because busctl() expects exit code 0, and here the lookup has to
  // fail: the name has left the bus.
  testing::ProcessResult gone = runProcess({"busctl", "--user", "status", *service});
  EXPECT_NE(gone.exitCode, 0);
}

TEST(TrayIcon, WithoutATrayHostItSaysSoAndAppearsWhenOneStarts) {
  SessionBus bus;
  ASSERT_TRUE(bus.ready());
  Clicks clicks;
  std::unique_ptr<TrayIconHost> icon = CreateTrayIconHost();
  Status shown = icon->show({"Parlune", "application-x-executable", ""}, clicks.callbacks());
  // The failure is not final: the icon object stays alive and registers later without a second
  // show().
  ASSERT_FALSE(shown.ok());
  EXPECT_NE(shown.error().find("no tray host on the session bus yet"), std::string::npos);

  FakeWatcher watcher;  // the panel starts
  EXPECT_TRUE(watcher.waitForItem(5s));
}

TEST(TrayIcon, WithoutASessionBusShowFails) {
  TempDir folder;
  // Points at a socket in a fresh folder where nothing listens, so the connection fails even if
  // the machine running the test has a session bus.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder.path() + "/none");
  Clicks clicks;
  std::unique_ptr<TrayIconHost> icon = CreateTrayIconHost();
  Status shown = icon->show({"Parlune", "application-x-executable", ""}, clicks.callbacks());
  ASSERT_FALSE(shown.ok());
  EXPECT_NE(shown.error().find("no session bus"), std::string::npos);
}

}  // namespace
}  // namespace parlune
