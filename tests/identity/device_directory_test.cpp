// The device directory: saved and recent devices, preferences, and devices.json. Each test
// runs in a private copy of the test program, so devices.json lands beside that copy.

#include "identity/device_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "app/app.h"
#include "bridge/bound_methods.h"
#include "core/file_io.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/private_copy.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::EventRecorder;
using testing::privateCopyFolder;

const std::regex kRFC3339UTC(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)");

// SetUp attaches the recorder but loads nothing: a test calls loadDeviceDirectory itself, once it
// runs in its private copy and has placed the file it needs.
class DeviceDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { app.setUIContext(events); }

  std::string besideExecutable() const { return privateCopyFolder() + "/devices.json"; }
  std::string storedPath() {
    // app.mu guards storePath and devices, so the tests take it whenever they touch either
    // directly.
    std::lock_guard lock(app.mu);
    return app.storePath;
  }
  // Reads the disk, not the App's memory, so comparing it with GetDeviceDirectory shows whether a
  // change was really written. A parse error fails the test and gives a default directory.
  DeviceDirectory fileContent() {
    auto parsed = parseDeviceDirectory(testing::readFile(storedPath()));
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.valueOr({});
  }
  void connect(const std::string& code, const std::string& role = "viewer") {
    app.rememberRecentDevice(code, role);
  }
  std::vector<std::string> recentIDs() {
    std::vector<std::string> ids;
    // The local copy keeps the list alive for the whole loop; ranging over a member of a returned
    // temporary would not.
    const DeviceDirectory directory = app.GetDeviceDirectory();
    for (const auto& d : *directory.recentDevices) ids.push_back(d.id);
    return ids;
  }

  App app{LaunchConfig{}};
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
};

TEST_F(DeviceDirectoryTest, FirstStartProbesTheFileBesideTheExecutable) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  // The probe leaves an empty file: an empty directory, not damage (no error to report).
  Status loaded = app.loadDeviceDirectory();
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(app.GetDeviceDirectoryProblem(), "");
  EXPECT_EQ(storedPath(), besideExecutable());
  EXPECT_TRUE(pathExists(besideExecutable()));
  const DeviceDirectory empty = app.GetDeviceDirectory();
  // Both lists must be present though empty, so that the JSON holds [] and not null.
  ASSERT_TRUE(empty.savedDevices && empty.recentDevices);
  EXPECT_TRUE(empty.savedDevices->empty());
  EXPECT_EQ(Json(empty)["recentDevices"], Json::array());

  // The next change replaces the file with the whole directory.
  ASSERT_TRUE(app.SaveDevice("abcd2345", "Office").ok());
  EXPECT_EQ(fileContent().savedDevices->at(0).name, "Office");
}

TEST_F(DeviceDirectoryTest, ExecutableFolderUnusableMeansTheRoamingFolder) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  // A directory under the file's name makes the probe fail even for root.
  std::filesystem::create_directory(besideExecutable());  // cannot be opened as a file
  ASSERT_TRUE(app.loadDeviceDirectory().ok());            // nothing there yet: no error
  EXPECT_EQ(storedPath(), std::string(std::getenv("APPDATA")) + "/Parlune/devices.json");
  ASSERT_TRUE(app.SaveDevice("ABCD2345", "").ok());
  EXPECT_EQ(fileContent().savedDevices->size(), 1u);
}

TEST_F(DeviceDirectoryTest, SavingDevices) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  (void)app.loadDeviceDirectory();

  // The dash is dropped and the letters raised, and with no name given the code itself is used to
  // make one.
  auto saved = app.SaveDevice("abcd-2345", "");
  ASSERT_TRUE(saved.ok()) << saved.error();
  const SavedDevice& first = saved->savedDevices->at(0);
  EXPECT_EQ(first.id, "ABCD2345");
  EXPECT_EQ(first.name, "Cihaz ABCD2345");
  EXPECT_TRUE(std::regex_match(first.addedAt, kRFC3339UTC)) << first.addedAt;
  EXPECT_EQ(first.lastConnectedAt, "");
  auto update = events->waitFor("devices:update", nullptr, std::chrono::seconds(1));
  ASSERT_TRUE(update);
  // The event carries the same directory that the call returned, so the page and the caller cannot
  // differ.
  EXPECT_EQ(update->arg, Json(saved.value()));

  // The blank is dropped first, which leaves AB12: four characters, too short for a code.
  EXPECT_EQ(app.SaveDevice("ab 12", "Name").error(), "gecerli bir cihaz kodu girin");

  // A known code keeps its name when none is given, and takes a new one when given.
  EXPECT_EQ(app.SaveDevice("ABCD2345", "  ")->savedDevices->at(0).name, "Cihaz ABCD2345");
  EXPECT_EQ(app.SaveDevice("abcd2345", " Office ")->savedDevices->at(0).name, "Office");
  EXPECT_EQ(app.SaveDevice("abcd2345", "")->savedDevices->at(0).name, "Office");

  // The newest saved device comes first; the file holds what memory holds.
  auto second = app.SaveDevice("ZXCV6789", "Home");
  ASSERT_EQ(second->savedDevices->size(), 2u);
  EXPECT_EQ(second->savedDevices->at(0).id, "ZXCV6789");
  EXPECT_EQ(fileContent(), app.GetDeviceDirectory());

  // Deleting leaves recent entries alone; an unknown code still writes and emits.
  connect("ABCD2345");
  // Counted before both deletions. The one with an empty code matches nothing but still emits,
  // hence before + 2.
  const std::size_t before = events->named("devices:update").size();
  auto deleted = app.DeleteSavedDevice(" abcd2345 ");
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->savedDevices->size(), 1u);
  EXPECT_EQ(deleted->recentDevices->at(0).id, "ABCD2345");
  ASSERT_TRUE(app.DeleteSavedDevice("").ok());
  EXPECT_EQ(events->named("devices:update").size(), before + 2);
}

TEST_F(DeviceDirectoryTest, RecentDevices) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  (void)app.loadDeviceDirectory();
  // Ten connections with a limit of eight: DEV0AAAA and DEV1AAAA, the oldest, fall off the end,
  // and the newest stands first.
  for (int i = 0; i < 10; ++i)
    connect("DEV" + std::to_string(i) + "AAAA", i % 2 ? "host" : "viewer");
  EXPECT_EQ(recentIDs(),
            (std::vector<std::string>{"DEV9AAAA", "DEV8AAAA", "DEV7AAAA", "DEV6AAAA", "DEV5AAAA",
                                      "DEV4AAAA", "DEV3AAAA", "DEV2AAAA"}));
  // The code is normalised before the lookup, so this finds DEV5AAAA in fifth place and moves it
  // to the front. The list stays at eight and the others keep their order.
  connect("dev5-aaaa", "host");
  EXPECT_EQ(recentIDs(),
            (std::vector<std::string>{"DEV5AAAA", "DEV9AAAA", "DEV8AAAA", "DEV7AAAA", "DEV6AAAA",
                                      "DEV4AAAA", "DEV3AAAA", "DEV2AAAA"}));
  const RecentDevice latest = app.GetDeviceDirectory().recentDevices->at(0);
  EXPECT_EQ(latest.name, "Cihaz DEV5AAAA");
  EXPECT_EQ(latest.lastRole, "host");
  EXPECT_TRUE(std::regex_match(latest.lastConnectedAt, kRFC3339UTC));
  connect("  ");  // nothing to remember
  EXPECT_EQ(recentIDs().size(), 8u);

  // A newly saved device takes its last connection from the recent entry; renaming it
  // renames the recent entry too.
  auto saved = app.SaveDevice("DEV5AAAA", "Laptop");
  // Equal to the earlier connection's time: saving a device does not count as connecting to it.
  EXPECT_EQ(saved->savedDevices->at(0).lastConnectedAt, latest.lastConnectedAt);
  EXPECT_EQ(saved->recentDevices->at(0).name, "Laptop");

  // A connection to a saved device without a name gives it the recent entry's name.
  {
    // Put straight into memory, since SaveDevice would have filled in a name. The last field, the
    // time of the last connection, is empty too.
    std::lock_guard lock(app.mu);
    app.devices.savedDevices->push_back(SavedDevice{"NONAME23", "", "2025-03-05T11:07:00Z", ""});
  }
  connect("NONAME23", "viewer");
  const DeviceDirectory now = app.GetDeviceDirectory();
  // Connecting does not reorder the saved list, so the entry is still at the back.
  EXPECT_EQ(now.savedDevices->back().name, "Cihaz NONAME23");
  EXPECT_EQ(now.savedDevices->back().lastConnectedAt, now.recentDevices->at(0).lastConnectedAt);
  EXPECT_EQ(fileContent(), now);
}

TEST_F(DeviceDirectoryTest, FileFormat) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  (void)app.loadDeviceDirectory();
  ASSERT_TRUE(app.SaveDevice("ABCD2345", "Office").ok());
  const std::string text = testing::readFile(storedPath());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  // rfind with position 0 can match only at the start, which makes it a prefix test. It also fixes
  // the indent of two spaces and id as the first key.
  EXPECT_EQ(text.rfind("{\n  \"savedDevices\": [\n    {\n      \"id\": \"ABCD2345\",", 0), 0u)
      << text;
  // An empty time is left out, and no recent entry exists that could bring the key in. An unset
  // checkUpdates is left out in the same way.
  EXPECT_EQ(text.find("lastConnectedAt"), std::string::npos);
  EXPECT_EQ(text.find("checkUpdates"), std::string::npos);
  const auto order = {"\"recentDevices\"",     "\"audioDisabled\"", "\"audioInputDevice\"",
                      "\"audioOutputDevice\"", "\"audioSource\"",   "\"theme\""};
  // Holds the place of the previous key; the next one has to stand further on, which fixes the
  // order of the keys in the file.
  std::size_t at = 0;
  for (const char* key : order) {
    const std::size_t next = text.find(key);
    EXPECT_GT(next, at) << key;
    at = next;
  }
  struct stat info {};
  ASSERT_EQ(::stat(storedPath().c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the address book is its user's alone";
}

TEST_F(DeviceDirectoryTest, NullListsAndInvalidFiles) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  testing::writeFile(
      besideExecutable(),
      R"({"savedDevices":null,"recentDevices":null,"theme":"corporate","checkUpdates":false})");
  ASSERT_TRUE(app.loadDeviceDirectory().ok());
  DeviceDirectory loaded = app.GetDeviceDirectory();
  // A null list is read as an empty one, so code that dereferences the lists needs no separate
  // case for it.
  EXPECT_TRUE(loaded.savedDevices->empty());
  EXPECT_TRUE(loaded.recentDevices->empty());
  EXPECT_EQ(loaded.theme, "corporate");
  // A stored false is kept as a real answer, distinct from the unset value that is not written at
  // all.
  EXPECT_EQ(loaded.checkUpdates, false);

  // In turn: cut-off JSON, a list at the top, a number where a device belongs, an object in place
  // of a list, and a string in place of a boolean. Valid JSON of the wrong shape is thus refused
  // as well.
  for (const std::string bad : {"{", "[]", R"({"savedDevices":[1]})", R"({"savedDevices":{}})",
                                R"({"audioDisabled":"no"})"}) {
    // A new App for each case, so nothing loaded by the one before can hide a failure.
    App fresh{LaunchConfig{}};
    testing::writeFile(besideExecutable(), bad);
    EXPECT_FALSE(fresh.loadDeviceDirectory().ok()) << bad;
    EXPECT_TRUE(fresh.GetDeviceDirectory().savedDevices->empty()) << bad;
  }
}

// A damaged file is never written over: it is kept aside under a time-stamped name and
// reported (to the caller, and to the page through GetDeviceDirectory), and the empty
// directory that replaces it is saved beside it.
TEST_F(DeviceDirectoryTest, DamagedFileIsKeptAsideAndReported) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  // Ends after the device's name, without the three closing brackets, as a file cut off in
  // mid-write would.
  const std::string damaged = R"({"savedDevices":[{"id":"ABCD2345","name":"Office")";
  testing::writeFile(besideExecutable(), damaged);
  Status loaded = app.loadDeviceDirectory();
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().find("devices.json was damaged"), std::string::npos) << loaded.error();
  EXPECT_EQ(app.GetDeviceDirectoryProblem(), loaded.error());

  std::vector<std::string> aside;
  // The time stamp cannot be known beforehand, so the copy is found by its prefix; exactly one may
  // exist.
  for (const auto& entry : std::filesystem::directory_iterator(privateCopyFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("devices.json.damaged-", 0) == 0) aside.push_back(entry.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(std::filesystem::path(aside[0]).filename().string(),
                               std::regex(R"(devices\.json\.damaged-\d{8}T\d{6}Z)")))
      << aside[0];
  EXPECT_EQ(testing::readFile(aside[0]), damaged);
  EXPECT_NE(loaded.error().find(aside[0]), std::string::npos) << "the report names the copy";

  // Goes through the table of bound methods, because loadError has to be in the JSON that such a
  // call returns.
  BoundMethodTable table = makeBoundMethodTable(app);
  auto shown = table.call("GetDeviceDirectory", Json::array());
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value()["loadError"], loaded.error());
  EXPECT_TRUE(shown.value()["savedDevices"].empty());

  // One setting change later the copy is still there, untouched.
  ASSERT_TRUE(app.SaveThemeSettings("corporate").ok());
  EXPECT_EQ(fileContent().theme, "corporate");
  EXPECT_EQ(testing::readFile(aside[0]), damaged);

  // A second damaged file in the same second gets a name of its own.
  App second{LaunchConfig{}};
  // The bytes of the first copy are compared again: a second copy under the same name would have
  // replaced them.
  testing::writeFile(besideExecutable(), "{");
  ASSERT_FALSE(second.loadDeviceDirectory().ok());
  EXPECT_EQ(testing::readFile(aside[0]), damaged);
}

TEST_F(DeviceDirectoryTest, EmptyFileIsAnEmptyDirectoryWithoutError) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  // Blank content is treated like the empty file that the first start's probe leaves behind, not
  // as damage.
  for (const std::string empty : {"", "\n", "  \n\t"}) {
    App fresh{LaunchConfig{}};
    testing::writeFile(besideExecutable(), empty);
    Status loaded = fresh.loadDeviceDirectory();
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(fresh.GetDeviceDirectoryProblem(), "");
    EXPECT_TRUE(fresh.GetDeviceDirectory().savedDevices->empty());
  }
  // Nothing may have been set aside, neither under a plain suffix nor under a stamped one.
  EXPECT_FALSE(pathExists(besideExecutable() + ".damaged"));
  for (const auto& entry : std::filesystem::directory_iterator(privateCopyFolder())) {
    EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos)
        << entry.path();
  }
}

TEST_F(DeviceDirectoryTest, WriteFailureKeepsTheChangeInMemory) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  (void)app.loadDeviceDirectory();
  const std::string blocker = privateCopyFolder() + "/blocker";
  // A path that runs through a plain file cannot be opened or created, so writes fail whatever the
  // user's rights.
  testing::writeFile(blocker, "a file, not a folder");
  {
    std::lock_guard lock(app.mu);
    app.storePath = blocker + "/devices.json";
  }
  auto failed = app.SaveDevice("ABCD2345", "Office");
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(events->named("devices:update").empty());
  EXPECT_FALSE(app.SaveThemeSettings("corporate").ok());
  // The call reported failure, yet the new theme is in force: memory changes first and is not
  // rolled back when the write fails.
  EXPECT_EQ(app.GetThemeSettings(), "corporate");

  // Has to exist before the connection is made. Here the log is what shows the failure, and unlike
  // the failed SaveDevice this path still emits its event.
  testing::LogCapture log;
  connect("ABCD2345");
  EXPECT_TRUE(log.contains("recent device persist failed:"));
  EXPECT_EQ(events->named("devices:update").size(), 1u);  // the recent entry still reaches the UI

  {
    std::lock_guard lock(app.mu);
    app.storePath = besideExecutable();
  }
  // Deletes nothing; it serves to trigger a write. As the whole directory is written, the name and
  // theme whose own writes failed now reach the disk.
  ASSERT_TRUE(app.DeleteSavedDevice("NOTSAVED").ok());
  const DeviceDirectory stored = fileContent();
  EXPECT_EQ(stored.savedDevices->at(0).name, "Office");
  EXPECT_EQ(stored.theme, "corporate");
}

TEST_F(DeviceDirectoryTest, ThemeSettings) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  (void)app.loadDeviceDirectory();
  EXPECT_EQ(app.GetThemeSettings(), "futuristic");
  ASSERT_TRUE(app.SaveThemeSettings("corporate").ok());
  EXPECT_EQ(app.GetThemeSettings(), "corporate");
  EXPECT_EQ(fileContent().theme, "corporate");
  // An empty theme is accepted and reads back as the default, the same as when none was ever set.
  ASSERT_TRUE(app.SaveThemeSettings("").ok());
  EXPECT_EQ(app.GetThemeSettings(), "futuristic");
}

// A writer killed at any moment leaves either the previous or the new directory, never a
// mix or a truncated file.
TEST_F(DeviceDirectoryTest, KilledWriterLeavesAWholeFile) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  (void)app.loadDeviceDirectory();
  // Builds a directory of 500 devices whose names are 40 copies of one letter. The size makes a
  // write take time, and a file mixed from two versions would equal neither.
  const auto version = [](char mark) {
    DeviceDirectory directory;
    directory.savedDevices.emplace();
    directory.recentDevices.emplace();
    for (int i = 0; i < 500; ++i) {
      directory.savedDevices->push_back(SavedDevice{
          "DEV" + std::to_string(i), std::string(40, mark), "2025-03-05T11:07:00Z", ""});
    }
    return directory;
  };
  const DeviceDirectory a = version('a');
  const DeviceDirectory b = version('b');
  // Kill moments spread over a few write cycles of this machine.
  const auto started = std::chrono::steady_clock::now();
  // Besides taking the time of a write, these four leave a complete file in place, so even a
  // writer killed at once leaves something to parse. The order is b, a, b, a.
  for (int i = 0; i < 4; ++i) {
    std::lock_guard lock(app.mu);
    app.devices = i % 2 ? a : b;
    ASSERT_TRUE(app.persistDeviceDirectoryLocked().ok());
  }
  const auto cycle = (std::chrono::steady_clock::now() - started) / 4;
  for (int round = 0; round < 60; ++round) {
    // The parent must not hold app.mu here: the child's copy would stay locked and its loop would
    // never write.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Has no exit of its own, so the child cannot run on into the parent's checks; it writes b
      // and a in turn until it is killed.
      for (int i = 0;; ++i) {
        std::lock_guard lock(app.mu);
        app.devices = i % 2 ? a : b;
        (void)app.persistDeviceDirectoryLocked();
      }
    }
    // round % 12 runs from 0 to 11, so the delay goes from none to 2.75 cycles in quarter steps,
    // five rounds at each. With a cycle of 8 ms, round 7 waits 14 ms.
    std::this_thread::sleep_for(cycle * (round % 12) / 4);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Read after waitpid has reaped the writer, so no write can still be under way.
    auto parsed = parseDeviceDirectory(testing::readFile(besideExecutable()));
    ASSERT_TRUE(parsed.ok()) << "round " << round << ": " << parsed.error();
    EXPECT_TRUE(parsed.value() == a || parsed.value() == b) << "round " << round;
  }
  // Whatever the killed writers left in the folder must not keep a fresh start from loading.
  App restarted{LaunchConfig{}};
  EXPECT_TRUE(restarted.loadDeviceDirectory().ok());
}

}  // namespace
}  // namespace parlune
