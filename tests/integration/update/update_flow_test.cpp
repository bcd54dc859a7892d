// Updates against real servers on loopback: the version check and installer lookup
// against parlune-server and a scripted HTTP server, refused downloads that never reach
// the package manager, and a whole update from version A to B served by parlune-server
// and installed by a fake package manager once the updating process has ended.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "core/settings.h"
#include "local/runtime_records.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/package_signing.h"
#include "support/signaling_harness.h"
#include "support/test_support.h"
#include "update/installer_signature.h"
#include "update/update_check.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::LogCapture;
using testing::ParluneServerProcess;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestSigningKey;
using testing::writeFile;

// A window context with a scripted dialog answer that records events, dialogs and quits.
class ScriptedWindow final : public UIContext {
 public:
  // The answer is fixed for the whole life of the window and returned by each messageDialog call.
  // Tests that go through the update pass "Evet".
  explicit ScriptedWindow(std::string answer) : answer_(std::move(answer)) {}
  void emit(const std::string& event, const Json& arg) override {
    std::lock_guard lock(mu_);
    events.push_back({event, arg});
  }
  Result<std::string> messageDialog(const MessageDialogOptions& options) override {
    std::lock_guard lock(mu_);
    // The options are kept whole, so a test can check the number of dialogs as well as their
    // texts.
    dialogs.push_back(options);
    return answer_;
  }
  void quit() override {
    std::lock_guard lock(mu_);
    ++quits;
  }
  // Picks the "update:status" events out of the recorded ones and returns their texts in the order
  // they were emitted. It takes mu_ itself and a std::mutex is not recursive, so a caller that
  // already holds mu_ must not call it. An "update:status" event has to carry a string under
  // "message".
  std::vector<std::string> statusMessages() {
    std::lock_guard lock(mu_);
    std::vector<std::string> messages;
    for (const auto& [name, arg] : events) {
      if (name == "update:status") messages.push_back(arg["message"].get<std::string>());
    }
    return messages;
  }

  // Public like the records it guards, because a test that walks events directly has to hold it
  // meanwhile.
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events;  // guarded by mu_
  std::vector<MessageDialogOptions> dialogs;         // guarded by mu_
  int quits = 0;                                     // guarded by mu_
  std::string answer_;
};

// Gives each test its own folder with fake package tools in it, and points the environment
// variables and the runtime record folder there. A test starts its server first, passes the
// address to useServer and only then asks for the update, since the port is not known earlier.
class UpdateTest : public ::testing::Test {
 protected:
  // The fixture's members are already constructed here, so the environment names the two scripts
  // before they are written. They have to exist before a test starts an update.
  void SetUp() override {
    std::filesystem::create_directories(installers);
    std::filesystem::create_directories(tmp);
    // The fake manager logs its arguments and does nothing more for commands other than install.
    // The empty loop leaves the last argument in "last": for "install -y
    // /x/parlune_2.0.0_amd64.deb" that is the path, and dpkg-deb then writes "2.0.0" to
    // installed-version. The version thus comes from the package itself and not from its file
    // name.
    writeFile(manager,
              "#!/bin/sh\necho \"$*\" >> \"$FAKE_LOG\"\n"
              "[ \"$1\" = install ] || exit 0\n"
              "for last; do :; done\n"
              "dpkg-deb -f \"$last\" Version > \"$FAKE_STATE/installed-version\"\n");
    // Exits with 1 whatever it is asked, so the answer does not depend on the packages of the
    // machine running the test.
    writeFile(query, "#!/bin/sh\nexit 1\n");
    ::chmod(manager.c_str(), 0755);
    ::chmod(query.c_str(), 0755);
    // Runtime records of this test only: no service of the machine is found.
    std::filesystem::create_directories(dir.file("runtime"));
    mutableSettings().runtimeRecordFolder = dir.file("runtime");
  }
  // The settings belong to the whole process. Resetting all of them keeps a server address or an
  // emptied default file name from reaching the next test.
  void TearDown() override { mutableSettings() = defaultSettings(); }

  // Takes the base without a slash at its end, as baseURL() returns it, and stores it with one.
  void useServer(const std::string& base) { mutableSettings().serverURL = base + "/"; }

  // A real Debian package of the desktop program's name in the given version.
  std::string buildPackage(const std::string& version) {
    // One tree for each version, so a test can build several packages without mixing their files.
    const std::string root = dir.file("pkgroot-" + version);
    std::filesystem::create_directories(root + "/DEBIAN");
    std::filesystem::create_directories(root + "/opt/parlune");
    writeFile(root + "/opt/parlune/parlune", "#!/bin/sh\necho " + version + "\n");
    writeFile(root + "/DEBIAN/control",
              "Package: parlune\nVersion: " + version +
                  "\nArchitecture: all\nMaintainer: Tests <t@example.test>\n"
                  "Description: update test package\n");
    const std::string out = dir.file("parlune-" + version + ".deb");
    // --root-owner-group records root as the owner of the packed files, so the build needs no root
    // rights. The test machine must have dpkg-deb.
    auto built = testing::runProcess({"dpkg-deb", "--root-owner-group", "--build", root, out});
    // An EXPECT and not an ASSERT: the fatal form returns without a value and does not compile in
    // a function that returns a string.
    EXPECT_EQ(built.exitCode, 0) << built.err;
    // Returns the bytes and not the path. The .deb lies outside the installers folder, so nothing
    // is served until a test publishes it.
    return readFile(out);
  }

  // The order of these members matters: dir and key come first because the later initialisers call
  // them. Destruction runs the other way round, so the ScopedEnv members end while the folder
  // still exists.
  TempDir dir;
  const std::string installers = dir.file("installers");
  const std::string tmp = dir.file("tmp");
  const std::string manager = dir.file("apt-get");
  const std::string query = dir.file("dpkg-query");
  const std::string managerLog = dir.file("manager.log");
  TestSigningKey key;
  // The test servers listen on loopback, where a proxy set on the machine could not stand in for
  // them.
  ScopedEnv noProxy{"http_proxy", std::nullopt};
  // The tests look for the update folder under this path, as parlune-update- followed by the
  // effective user id.
  ScopedEnv tmpdir{"TMPDIR", tmp};
  ScopedEnv managerSetting{"PARLUNE_APT_GET", manager};
  ScopedEnv querySetting{"PARLUNE_DPKG_QUERY", query};
  // The public half of key, so manifests signed with key are accepted and those of a different
  // TestSigningKey are refused.
  ScopedEnv keySetting{kUpdatePublicKeySetting, key.publicPem()};
  // This variable and FAKE_STATE are read by the fake manager script, which gets them through the
  // environment of the process that starts it.
  ScopedEnv fakeLog{"FAKE_LOG", managerLog};
  ScopedEnv fakeState{"FAKE_STATE", dir.path()};
  ScopedEnv appData{"APPDATA", dir.file("appdata")};
  ScopedEnv programData{"ProgramData", dir.file("programdata")};
};

TEST_F(UpdateTest, VersionCheckAgainstParluneServer) {
  struct Case {
    const char* served;
    bool required;
  };
  // Only a newer version is an update: an older one offered by the server is not.
  for (const Case& c : std::vector<Case>{{"1.0.0", false}, {"1.2.0", true}, {"0.9.0", false}}) {
    // The served version is an argument of the server's start, so each case runs a new process on
    // its own port and the address has to be set again.
    ParluneServerProcess server({"--app-version", c.served});
    useServer("http://127.0.0.1:" + std::to_string(server.port()));
    App app{LaunchConfig{}};
    const UpdateInfo info = app.CheckUpdate();
    EXPECT_EQ(info.required, c.required) << c.served;
    EXPECT_EQ(info.localVersion, "1.0.0");
    EXPECT_EQ(info.remoteVersion, c.served);
    EXPECT_EQ(info.error, "");
  }
  // Started without --app-version the server answers 404. A failed check is reported in error and
  // does not count as a required update.
  ParluneServerProcess unconfigured;
  useServer("http://127.0.0.1:" + std::to_string(unconfigured.port()));
  const UpdateInfo info = App{LaunchConfig{}}.CheckUpdate();
  EXPECT_FALSE(info.required);
  EXPECT_EQ(info.error, "version check failed: 404 Not Found");
}

TEST_F(UpdateTest, VersionAnswersOfAnyShape) {
  HttpTestServer server;
  useServer(server.baseURL());
  struct Case {
    int status;
    std::string body;
    std::string version;  // or the error
    bool ok;
  };
  // One column holds the version or the error text, depending on ok. The \n in the first body is a
  // JSON escape, so the parsed version really ends in a line break, which is trimmed together with
  // the spaces. With ok=false the version beside it is ignored.
  for (const Case& c : std::vector<Case>{
           {200, R"({"ok":true,"version":"  1.0.0 \n"})", "1.0.0", true},
           {200, R"({"ok":true,"version":""})", "", true},
           {200, R"({"ok":false,"version":"9"})", "version endpoint returned ok=false", false},
           {200, "<html>oops</html>", "version endpoint answer is not JSON", false},
           {503, "down", "version check failed: 503 Service Unavailable", false}}) {
    server.respond("/version.php", {c.status, "", c.body});
    auto version = fetchRemoteAppVersion();
    // Fatal, because the next line reads value() or error() according to this result.
    ASSERT_EQ(version.ok(), c.ok) << c.body;
    EXPECT_EQ(version.ok() ? version.value() : version.error(), c.version) << c.body;
  }
  // Equal apart from white space, or empty: no update.
  server.respond("/version.php", {200, "", R"({"ok":true,"version":" 1.0.0 "})"});
  EXPECT_FALSE(App{LaunchConfig{}}.CheckUpdate().required);
}

TEST_F(UpdateTest, InstallerNameLookupAndItsFallbacks) {
  HttpTestServer server;
  useServer(server.baseURL());
  LogCapture log;
  struct Case {
    const char* name;
    HttpTestServer::Response answer;
    std::string expected;
    bool ok;
    std::string logged;
  };
  // There are three outcomes: a usable name, the default name with a log line, or an error. In
  // "path elements" the JSON decodes to ..\..\etc/../x\parlune_2.deb, and cutting at both kinds of
  // slash leaves parlune_2.deb. An answer of ok=false or a name with nothing left after cleaning
  // does not fall back to the default.
  for (const Case& c : std::vector<Case>{
           {"json",
            {200, "", R"({"ok":true,"file":"parlune_2.0.0_amd64.deb"})"},
            "parlune_2.0.0_amd64.deb",
            true,
            ""},
           {"path elements",
            {200, "", R"({"ok":true,"file":"..\\..\\etc/../x\\parlune_2.deb"})"},
            "parlune_2.deb",
            true,
            ""},
           {"plain text",
            {200, "", "  Parlune-amd64-setup.exe\n", "text/plain"},
            "Parlune-amd64-setup.exe",
            true,
            ""},
           {"html",
            {200, "", "<html>\n<body>Not here</body></html>", "text/html"},
            "parlune_amd64.deb",
            true,
            "installer endpoint returned non-json, using default filename \"parlune_amd64.deb\". "
            "endpoint=" +
                server.baseURL() +
                "/desktop_installer.php body=\"<html> <body>Not "
                "here</body></html>\""},
           {"server error",
            {500, "", "boom"},
            "parlune_amd64.deb",
            true,
            "installer lookup failed (500 Internal Server Error), using default filename "
            "\"parlune_amd64.deb\". body=\"boom\""},
           {"ok false",
            {200, "", R"({"ok":false,"file":"x.deb"})"},
            "installer endpoint returned ok=false",
            false,
            ""},
           {"empty name",
            {200, "", R"({"ok":true,"file":" .. "})"},
            "installer filename is empty",
            false,
            ""}}) {
    server.respond("/desktop_installer.php", c.answer);
    auto name = fetchInstallerFilename(kDesktopInstallerEndpoint);
    ASSERT_EQ(name.ok(), c.ok) << c.name;
    EXPECT_EQ(name.ok() ? name.value() : name.error(), c.expected) << c.name;
    // One capture spans all cases, so this finds a line logged at any time so far. It tells the
    // cases apart because their expected texts differ.
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.text();
    }
  }
  // Without a default the unusable answer is an error.
  mutableSettings().defaultDesktopInstallerFilename = "";
  // The same kind of HTML answer that led to the default name in the table above.
  server.respond("/desktop_installer.php", {200, "", "<p>x</p>", "text/html"});
  EXPECT_EQ(
      fetchInstallerFilename(kDesktopInstallerEndpoint).error(),
      "installer endpoint JSON donmedi: " + server.baseURL() + "/desktop_installer.php <p>x</p>");
}

// Every refusal leaves nothing in the update folder and never starts the package manager:
// a package that is not one, a manifest signed by another key or missing, an older or
// equal version (the program runs 1.0.0), the service package offered as the desktop
// update, a package whose bytes differ from the manifest's hash, and an endless body
// that is cut off at the manifest's size.
TEST_F(UpdateTest, RefusedDownloadsNeverReachThePackageManager) {
  // The packages are built once and shared: the cases differ in what is published, not in how a
  // package is made.
  const std::string package = buildPackage("2.0.0");
  const std::string older = buildPackage("0.9.0");
  const std::string same = buildPackage("1.0.0");
  TestSigningKey otherKey;
  const std::string served = installers + "/parlune_amd64.deb";
  std::string tampered = package;
  // Flips the lowest bit of the last byte. The length stays equal to the manifest's, so the size
  // check passes and the hash has to catch the change.
  tampered.back() ^= 1;
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string error;
  };
  // Each case breaks one thing and keeps the rest valid, so the expected text shows which check
  // refused it. "MZ executable", for example, is released with the right key and version and fails
  // just because it is not a package. The lambdas hold references to the locals above and run
  // later, in the loop.
  const std::vector<Case> cases = {
      {"not a package", [&] { key.writeRelease(served, "MZ executable", "parlune", "2.0.0"); },
       "indirilen dosya installer degil: "},
      {"manifest signed by someone else",
       [&] { otherKey.writeRelease(served, package, "parlune", "2.0.0"); },
       "update manifest signature: signature does not match"},
      {"no manifest", [&] { key.writeSigned(served, package); }, "download failed: 404 Not Found"},
      {"older version", [&] { key.writeRelease(served, older, "parlune", "0.9.0"); },
       "the update offers version 0.9.0, not newer than this program's 1.0.0"},
      {"same version", [&] { key.writeRelease(served, same, "parlune", "1.0.0"); },
       "not newer than this program's 1.0.0"},
      {"the service package",
       [&] { key.writeRelease(served, package, "parlune-service", "2.0.0"); },
       "the update offers the package \"parlune-service\", this program installs \"parlune\""},
      {"bytes differ from the manifest",
       [&] {
         // The release comes first, so that the manifest describes the original package. Then the
         // package alone is replaced. In the other order writeRelease would put the good bytes
         // back.
         key.writeRelease(served, package, "parlune", "2.0.0");
         writeFile(served, tampered);
       },
       "does not have the SHA-256 the manifest states"},
      {"endless body cut off",
       [&] {
         // The manifest keeps the size of the real package while 8 MiB of filler follow it in the
         // served file, so the download has to stop at package.size() bytes and not at the end of
         // the body.
         key.writeRelease(served, package, "parlune", "2.0.0");
         writeFile(served, package + std::string(8 << 20, 'j'));
       },
       "is longer than the expected " + std::to_string(package.size()) + " bytes"},
  };
  const std::string folder = tmp + "/parlune-update-" + std::to_string(::geteuid());
  for (const Case& c : cases) {
    // Removes what the case before published, the empty suffix being the package itself. Otherwise
    // "no manifest" would find the manifest of the case before it. Removing a file that does not
    // exist is no error.
    for (const char* suffix : {"", ".sig", ".manifest", ".manifest.sig"}) {
      std::filesystem::remove(served + suffix);
    }
    c.publish();
    // Started after publish and ended with the iteration, so each case is served from the files it
    // has just written.
    ParluneServerProcess server({"--app-version", "2.0.0", "--desktop-installer",
                                 "parlune_amd64.deb", "--installer-dir", installers});
    useServer("http://127.0.0.1:" + std::to_string(server.port()));
    auto window = std::make_shared<ScriptedWindow>("Evet");
    App app{LaunchConfig{}};
    app.setUIContext(window);
    // Called directly, without the version check and its dialog. The offered version therefore has
    // to be refused from the manifest, even though the server announces 2.0.0 in each case.
    Status started = app.StartUpdate();
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_NE(started.error().find(c.error), std::string::npos)
        << c.name << ": " << started.error();
    EXPECT_EQ(window->statusMessages().back(), "Guncelleme baslatilamadi.") << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder + "/parlune-update.sh")) << c.name;
    // Nothing refused or partial is left behind.
    std::vector<std::string> left;
    // A refusal may come before the folder is made, and iterating over a missing folder would
    // throw.
    if (std::filesystem::exists(folder)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        left.push_back(entry.path().filename().string());
      }
    }
    EXPECT_TRUE(left.empty()) << c.name << ": " << ::testing::PrintToString(left);
    EXPECT_EQ(window->quits, 0);
  }
  // An update script would run as a process of its own, so a manager started by mistake gets time
  // to write its log. The log is shared by all cases, which makes one look at the end enough.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(managerLog));
}

TEST_F(UpdateTest, ThePreferenceIsStoredEverywhereAndForwardedToTheService) {
  HttpTestServer service;
  service.respond("/service/config/check-updates", {204, "", ""});
  // Has no answers scripted. It is there to show, through its empty request list, that a disabled
  // check sends nothing.
  HttpTestServer endpoints;
  useServer(endpoints.baseURL());
  LogCapture log;
  auto window = std::make_shared<ScriptedWindow>("");
  App app{LaunchConfig{}};
  app.setUIContext(window);
  {
    // Held just for this assignment: the scope ends before the App methods below are called.
    std::lock_guard lock(app.mu);
    app.desktopServiceSocket = service.socketPath();
  }
  EXPECT_TRUE(app.GetCheckUpdates());  // nothing stored: on
  EXPECT_TRUE(app.SetCheckUpdates(false).ok());
  EXPECT_FALSE(app.GetCheckUpdates());
  EXPECT_EQ(readFile(dir.file("appdata/Parlune/check-updates.dat")), "0");
  EXPECT_EQ(readFile(dir.file("programdata/Parlune Desktop/check-updates.dat")), "0");
  // Waits for the log line before reading the request list, since the forwarding may still be
  // running when SetCheckUpdates returns.
  ASSERT_TRUE(log.waitFor(
      "[Update] Proxied check-updates preference to service at " + service.socketPath() + ": false",
      3s));
  EXPECT_EQ(service.requestLines(),
            std::vector<std::string>{"POST /service/config/check-updates?enabled=false"});

  // Switched off, a check asks nobody.
  const UpdateInfo info = app.CheckUpdate();
  EXPECT_FALSE(info.required);
  EXPECT_EQ(info.remoteVersion, "");
  EXPECT_TRUE(log.contains("[Update] CheckUpdate called but disabled by user setting"));
  EXPECT_TRUE(endpoints.requestLines().empty());

  // The device directory's value wins over the files.
  writeFile(dir.file("appdata/Parlune/check-updates.dat"), "1");
  // The file now says 1, yet the answer stays false because SetCheckUpdates(false) also stored the
  // value in the device directory.
  EXPECT_FALSE(app.GetCheckUpdates());
  // The events are read directly here and not through statusMessages, so the test takes the
  // window's lock itself.
  std::lock_guard lock(window->mu_);
  std::vector<std::string> names;
  for (const auto& [name, arg] : window->events) names.push_back(name);
  // The whole list is compared: the one change emits these two events in this order, and the reads
  // and the disabled check add none.
  EXPECT_EQ(names, (std::vector<std::string>{"config:checkUpdates", "devices:update"}));
}

// A service restarted since the desktop program started (an update restarts it) listens
// at a socket named after its new process; the switch reaches that one, not the socket the
// program found at its start.
TEST_F(UpdateTest, ThePreferenceReachesAServiceRestartedSinceTheProgramStarted) {
  HttpTestServer restarted;
  restarted.respond("/service/config/check-updates", {204, "", ""});
  // The record joins the new socket to the pid of this test, which is a running process, so it
  // stands for a live service.
  ASSERT_TRUE(writeLocalRuntimeRecord(localRuntimePaths("service").back(),
                                      {"service", restarted.socketPath(), getpid(), ""})
                  .ok());
  LogCapture log;
  App app{LaunchConfig{}};
  {
    std::lock_guard lock(app.mu);
    // Nothing listens at this path. A request sent there would be lost, so the log line below can
    // come from the recorded socket alone.
    app.desktopServiceSocket = dir.file("runtime/control-gone.sock");
  }
  EXPECT_TRUE(app.SetCheckUpdates(false).ok());
  ASSERT_TRUE(log.waitFor("[Update] Proxied check-updates preference to service at " +
                              restarted.socketPath() + ": false",
                          3s));
  EXPECT_EQ(restarted.requestLines(),
            std::vector<std::string>{"POST /service/config/check-updates?enabled=false"});
}

// Run only as the updating process of the test below: StartUpdate, then end, so that
// the update script (which waits for this process) goes on.
TEST(UpdateHelperProcess, DISABLED_StartsTheUpdateAndEnds) {
  // A plain TEST without the fixture: a second UpdateTest would set up a new folder and key in
  // place of those the parent test prepared in the environment.
  const char* server = std::getenv("PARLUNE_TEST_UPDATE_SERVER");
  // Fatal, because a std::string must not be assigned from a null pointer when the test is run
  // without the variable.
  ASSERT_NE(server, nullptr);
  mutableSettings().serverURL = server;
  auto window = std::make_shared<ScriptedWindow>("Evet");
  App app{LaunchConfig{}};
  app.setUIContext(window);
  // Runs the whole way from version check through dialog to download and script start, where the
  // refusal test calls StartUpdate alone.
  app.checkForRequiredUpdate();
  // Fatal, so that dialogs[0] is not read from an empty list.
  ASSERT_EQ(window->dialogs.size(), 1u);
  EXPECT_EQ(window->dialogs[0].title, "Güncelleme");
  EXPECT_EQ(window->quits, 1);
  const std::vector<std::string> expected = {
      "Guncelleme hazirlaniyor...", "Installer bilgisi aliniyor...", "Yeni surum indiriliyor...",
      "Güncelleyici başlatılıyor...", "Guncelleme baslatildi. Uygulama kapatiliyor..."};
  std::vector<std::string> withoutProgress;
  // Progress messages contain a percent sign and their number depends on how the download arrives,
  // so just the fixed steps are compared.
  for (const std::string& message : window->statusMessages()) {
    if (message.find('%') == std::string::npos) withoutProgress.push_back(message);
  }
  EXPECT_EQ(withoutProgress, expected);
}

TEST_F(UpdateTest, EndToEndUpdateFromAToB) {
  key.writeRelease(installers + "/parlune_2.0.0_amd64.deb", buildPackage("2.0.0"), "parlune",
                   "2.0.0");
  ParluneServerProcess server({"--app-version", "2.0.0", "--desktop-installer",
                               "parlune_2.0.0_amd64.deb", "--installer-dir", installers});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  testing::ProcessOptions options;
  options.env["PARLUNE_TEST_UPDATE_SERVER"] = base;
  // readlink adds no terminator. The zeroed buffer and the byte held back from its size keep the
  // path a valid C string.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The update script waits for the updating process to end, while this test has to live on to see
  // the result. It therefore runs its own binary again as the updating process, with the filter
  // naming just the helper and the flag lifting its DISABLED_ mark.
  const auto helper =
      testing::runProcess({self, "--gtest_also_run_disabled_tests",
                           "--gtest_filter=UpdateHelperProcess.DISABLED_StartsTheUpdateAndEnds"},
                          options);
  ASSERT_EQ(helper.exitCode, 0) << helper.out << helper.err;

  const std::string folder = tmp + "/parlune-update-" + std::to_string(::geteuid());
  const std::string updateLog = folder + "/parlune-update.log";
  // The script goes on after the helper has ended, so its log is polled, 100 times 100 ms or about
  // 10 seconds at most. A timeout is not reported here: the checks below fail and print the log.
  for (int i = 0;
       i < 100 && readFile(updateLog).find("direct installer launch accepted") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(readFile(updateLog).find("desktop target, launching installer"), std::string::npos)
      << readFile(updateLog);
  EXPECT_NE(readFile(updateLog).find("direct installer launch accepted"), std::string::npos)
      << readFile(updateLog);
  // Written by the fake manager from the package it was given, so this shows that the served bytes
  // arrived and could be read as version 2.0.0.
  EXPECT_EQ(readFile(dir.file("installed-version")), "2.0.0\n");
  // Comparing the whole log also shows that the manager ran once, with the downloaded file in the
  // update folder.
  EXPECT_EQ(readFile(managerLog), "install -y " + folder + "/parlune_2.0.0_amd64.deb\n");
}

}  // namespace
}  // namespace parlune
