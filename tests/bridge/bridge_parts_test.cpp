// The pieces of the window host that need no server: the request check, the window
// functions by name, and how the browser is found and started.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>

#include "bridge/browser.h"
#include "bridge/embedded_assets.h"
#include "bridge/launch_page.h"
#include "bridge/request_guard.h"
#include "bridge/window_runtime.h"
#include "support/test_support.h"

namespace parlune {
namespace {

// The session secret given to the guards: 64 characters, the same length that newBridgeToken is
// held to below.
const std::string kToken(64, 'a');

// A request that owns its texts (BridgeRequest only views them).
struct OwnedRequest {
  std::string method, target, host, origin, cookie;
  bool upgrade = false;
  // The result points into this object's strings, so the object has to live until the check is
  // done.
  BridgeRequest view() const { return {method, target, host, origin, cookie, upgrade}; }
};

struct GuardCase {
  const char* name;
  OwnedRequest request;
  BridgeVerdict verdict;
};

class RequestGuardTest : public ::testing::TestWithParam<GuardCase> {};

// The launch token is random: a case names it as kLaunch, replaced by the one issued.
const std::string kLaunch = "LAUNCH";

// The search starts from the beginning after each replacement, so the token must not contain
// kLaunch itself, or the loop would not end. Text without the placeholder comes back unchanged.
std::string withIssuedToken(std::string text, const std::string& token) {
  for (auto at = text.find(kLaunch); at != std::string::npos; at = text.find(kLaunch)) {
    text.replace(at, kLaunch.size(), token);
  }
  return text;
}

// Issuing a token makes the previous one worthless, so a test calls this once for each token it
// needs and uses the latest.
std::string issuedToken(RequestGuard& guard) {
  const std::string url = guard.issueLaunchURL();
  // "?token=" is seven characters long, so adding 7 lands on the token, which is taken to run to
  // the end of the address.
  return url.substr(url.find("?token=") + 7);
}

TEST_P(RequestGuardTest, Verdict) {
  RequestGuard guard(4321, kToken);
  const std::string token = issuedToken(guard);
  // A copy, since the parameter is const and the token issued a moment ago has to be put into the
  // target. The view passed to check refers to this copy.
  OwnedRequest request = GetParam().request;
  request.target = withIssuedToken(request.target, token);
  EXPECT_EQ(guard.check(request.view()), GetParam().verdict);
}

// The port is part of the cookie's name, so a cookie for 4322 does not count at 4321. As kToken is
// one repeated letter, kToken.substr(1) in the table is its 63-character prefix, which a
// comparison that stops at the shorter text would accept.
const std::string kCookie = "parlune_session_4321=" + kToken;
// In the table kStart.substr(1) drops the slash, so the token is appended to another path as
// "/assets/index.js?token=...", where it must not be exchanged.
const std::string kStart = "/?token=" + kLaunch;

// The request fields are method, target, host, origin, cookie and upgrade, the last one false when
// left out. The cookie admits GET and HEAD but not POST. The launch token gives TokenExchange, a
// verdict of its own, and just for a plain request to the start address: an upgrade needs the
// cookie. The two secrets are not interchangeable, so kToken in the query is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestGuardTest,
    ::testing::Values(
        GuardCase{"CookieGetsIn",
                  {"GET", "/assets/index.js", "127.0.0.1:4321", "", kCookie},
                  BridgeVerdict::Allowed},
        GuardCase{"HeadToo", {"HEAD", "/", "127.0.0.1:4321", "", kCookie}, BridgeVerdict::Allowed},
        GuardCase{"CookieAmongOthers",
                  {"GET", "/", "127.0.0.1:4321", "", "x=1; " + kCookie + "; y=2"},
                  BridgeVerdict::Allowed},
        GuardCase{"StartAddressExchangesTheToken",
                  {"GET", kStart, "127.0.0.1:4321", "", ""},
                  BridgeVerdict::TokenExchange},
        GuardCase{"TokenOnlyAtTheStartAddress",
                  {"GET", "/assets/index.js" + kStart.substr(1), "127.0.0.1:4321", "", ""},
                  BridgeVerdict::Forbidden},
        GuardCase{"LongerToken",
                  {"GET", kStart + "a", "127.0.0.1:4321", "", ""},
                  BridgeVerdict::Forbidden},
        GuardCase{"CookieOfAnotherPort",
                  {"GET", "/", "127.0.0.1:4321", "", "parlune_session_4322=" + kToken},
                  BridgeVerdict::Forbidden},
        GuardCase{"TokenPrefixInCookie",
                  {"GET", "/", "127.0.0.1:4321", "", "parlune_session_4321=" + kToken.substr(1)},
                  BridgeVerdict::Forbidden},
        GuardCase{"NoHost", {"GET", "/", "", "", kCookie}, BridgeVerdict::Forbidden},
        GuardCase{"OwnOriginIsFine",
                  {"GET", "/", "127.0.0.1:4321", "http://127.0.0.1:4321", kCookie},
                  BridgeVerdict::Allowed},
        GuardCase{"NullOrigin",
                  {"GET", "/", "127.0.0.1:4321", "null", kCookie},
                  BridgeVerdict::Forbidden},
        GuardCase{"PostWithCookie",
                  {"POST", "/", "127.0.0.1:4321", "", kCookie},
                  BridgeVerdict::Forbidden},
        GuardCase{"UpgradeWithOriginAndCookie",
                  {"GET", "/bridge", "127.0.0.1:4321", "http://127.0.0.1:4321", kCookie, true},
                  BridgeVerdict::Allowed},
        GuardCase{"UpgradeWithTheTokenInsteadOfTheCookie",
                  {"GET", kStart, "127.0.0.1:4321", "http://127.0.0.1:4321", "", true},
                  BridgeVerdict::Forbidden},
        GuardCase{"SessionSecretIsNoLaunchToken",
                  {"GET", "/?token=" + kToken, "127.0.0.1:4321", "", ""},
                  BridgeVerdict::Forbidden},
        GuardCase{"LaunchTokenIsNoCookie",
                  {"GET", "/", "127.0.0.1:4321", "", "parlune_session_4321=" + kLaunch},
                  BridgeVerdict::Forbidden}),
    [](const auto& info) { return info.param.name; });

TEST(RequestGuard, EmptyTokenLetsNobodyIn) {
  RequestGuard guard(4321, "");
  EXPECT_EQ(guard.check({"GET", "/?token=", "127.0.0.1:4321", "", "parlune_session_4321="}),
            BridgeVerdict::Forbidden);
}

// Another local user may read the browser's start address later (from a command line,
// history, a log): the token must open nothing by then.
TEST(RequestGuard, ALaunchTokenIsSpentByItsFirstExchangeAndByANewerOne) {
  RequestGuard guard(4321, kToken);
  const std::string first = issuedToken(guard);
  const std::string start = "/?token=" + first;
  // The same request twice: the first one exchanges the token, and the second finds it spent.
  EXPECT_EQ(guard.check({"GET", start, "127.0.0.1:4321", "", ""}), BridgeVerdict::TokenExchange);
  EXPECT_EQ(guard.check({"GET", start, "127.0.0.1:4321", "", ""}), BridgeVerdict::Forbidden);

  // Two tokens are issued in a row and neither is used yet. The older one is refused merely
  // because a newer one exists, and that refused try does not spend the newest, which is still
  // exchanged afterwards.
  const std::string replaced = issuedToken(guard);
  const std::string newest = issuedToken(guard);
  EXPECT_NE(replaced, newest);
  EXPECT_EQ(guard.check({"GET", "/?token=" + replaced, "127.0.0.1:4321", "", ""}),
            BridgeVerdict::Forbidden);
  EXPECT_EQ(guard.check({"GET", "/?token=" + newest, "127.0.0.1:4321", "", ""}),
            BridgeVerdict::TokenExchange);
}

TEST(RequestGuard, FreshTokensAreLongAndDiffer) {
  const std::string a = newBridgeToken();
  EXPECT_EQ(a.size(), 64u);
  // No character falls outside the lower-case hexadecimal digits. At four bits each, 64 of them
  // have room for 256 bits.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, newBridgeToken());
}

TEST(EmbeddedAssets, TheBuiltInterfaceIsInTheProgram) {
  // "/" stands for the index page. The lookup further down carries "?v=1" and still finds the
  // script, so the query plays no part in it.
  auto index = findEmbeddedAsset("/");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->data.find("<title>Parlune</title>"), std::string_view::npos);
  EXPECT_EQ(index->contentType, "text/html; charset=utf-8");
  auto script = findEmbeddedAsset("/assets/index.js?v=1");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->contentType, "text/javascript; charset=utf-8");
  EXPECT_TRUE(findEmbeddedAsset("/assets/logo-light.svg").has_value());
  EXPECT_TRUE(findEmbeddedAsset("/assets/logo-dark.svg").has_value());
  // Going up a folder leads nowhere: the path is looked up among the embedded assets and not on
  // the disk.
  EXPECT_FALSE(findEmbeddedAsset("/../CMakeLists.txt").has_value());
}

// Writes down each overridden call with its arguments as text, so one comparison covers which
// functions ran, in what order and with what values. Functions not overridden here keep the base
// class's behaviour and leave no entry.
class RecordingWindow : public WindowFunctions {
 public:
  std::vector<std::string> calls;
  void show() override { calls.push_back("show"); }
  void setMinSize(int w, int h) override {
    calls.push_back("min " + std::to_string(w) + "x" + std::to_string(h));
  }
  void setAlwaysOnTop(bool on) override { calls.push_back(on ? "top" : "not top"); }
  void centre() override { calls.push_back("centre"); }
  void startMove() override { calls.push_back("startMove"); }
};

TEST(WindowRuntime, CallsTheWindowFunctionByNameAndChecksArguments) {
  RecordingWindow window;
  EXPECT_TRUE(callWindowRuntime(window, "T", "runtime:WindowShow", Json::array()).ok());
  EXPECT_TRUE(callWindowRuntime(window, "T", "runtime:WindowSetMinSize", {980, 680}).ok());
  EXPECT_TRUE(callWindowRuntime(window, "T", "runtime:WindowSetAlwaysOnTop", {false}).ok());
  // A null JSON value is accepted for a function without arguments, just like the empty array used
  // for WindowShow.
  EXPECT_TRUE(callWindowRuntime(window, "T", "runtime:WindowCenter", Json()).ok());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "min 980x680", "not top", "centre"}));

  // Arguments are counted from 1 in the messages, and a missing one gets the same message as one
  // of the wrong type: with {980} alone, argument 2 is not an integer.
  EXPECT_EQ(callWindowRuntime(window, "T", "runtime:WindowSetMinSize", {980}).error(),
            "runtime:WindowSetMinSize: argument 2 must be an integer");
  // The number 1 is not converted to true; a switch has to be a JSON boolean.
  EXPECT_EQ(callWindowRuntime(window, "T", "runtime:WindowSetAlwaysOnTop", {1}).error(),
            "runtime:WindowSetAlwaysOnTop: argument 1 must be a boolean");
  EXPECT_EQ(callWindowRuntime(window, "T", "runtime:Nope", Json::array()).error(),
            "unknown window function runtime:Nope");
  // Still the four calls from above: the three refused ones failed before they reached the window.
  EXPECT_EQ(window.calls.size(), 4u);
  // The title comes back from the second argument of callWindowRuntime; the window object is not
  // asked for it.
  EXPECT_EQ(callWindowRuntime(window, "Parlune Widget", "runtime:WindowTitle", Json()).value(),
            "Parlune Widget");
}

// The page's drag handle: the press alone starts the move, the window host finds the pointer.
TEST(WindowRuntime, StartMoveTakesNoArgumentsFromThePage) {
  RecordingWindow window;
  EXPECT_TRUE(callWindowRuntime(window, "T", "runtime:WindowStartMove", Json::array()).ok());
  EXPECT_EQ(window.calls, std::vector<std::string>{"startMove"});
}

class BrowserTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Makes a small script with the execute permission, which the search looks for, and returns its
  // full path so that a test can compare it with the result of locateBrowser.
  std::string makeExecutable(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(dir.file(folder));
    const std::string path = dir.file(folder + "/" + name);
    testing::writeFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

TEST_F(BrowserTest, FirstKnownBrowserOnPathInTheOrderOfNames) {
  const std::string edge = makeExecutable("a", "microsoft-edge");
  const std::string chromium = makeExecutable("b", "chromium");
  // Folder a, which holds microsoft-edge, comes first on the path, yet chromium in folder b is
  // chosen: the order of known names outranks the order of folders. With folder a alone, edge is
  // found.
  const std::string path = dir.file("a") + ":" + dir.file("b");
  EXPECT_EQ(locateBrowser({}, path).value(), chromium);
  EXPECT_EQ(locateBrowser({}, dir.file("a")).value(), edge);
}

TEST_F(BrowserTest, SettingNamesAPathOrANameAndIsNotSilentlyReplaced) {
  makeExecutable("b", "chromium");
  const std::string own = makeExecutable("c", "my-browser");
  BrowserSettings settings;
  // A full path is used as it stands, although the search path given here names another folder. A
  // bare name, as in the next step, is looked up on the search path.
  settings.browser = own;
  EXPECT_EQ(locateBrowser(settings, dir.file("b")).value(), own);
  settings.browser = "my-browser";
  EXPECT_EQ(locateBrowser(settings, dir.file("c")).value(), own);
  // The folder searched here does hold chromium, so falling back would have been possible. The
  // setting must fail instead, with a message that names the variable to correct.
  settings.browser = dir.file("c/missing");
  auto missing = locateBrowser(settings, dir.file("b"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("PARLUNE_BROWSER"), std::string::npos);
}

TEST_F(BrowserTest, NoBrowserSaysWhatToInstall) {
  // The name matches a known browser, but the file lacks the execute permission and so does not
  // count as one.
  testing::writeFile(dir.file("chromium"), "not executable");
  auto none = locateBrowser({}, dir.path());
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("chromium"), std::string::npos);
  EXPECT_NE(none.error().find("apt-get install chromium"), std::string::npos);
}

TEST_F(BrowserTest, SettingsFromTheEnvironment) {
  // The three values check the reading rules: spaces around the path are removed, TRUE counts as
  // on whatever its case, and the port is read as a number.
  testing::ScopedEnv browser("PARLUNE_BROWSER", " /opt/b/chrome ");
  testing::ScopedEnv headless("PARLUNE_BROWSER_HEADLESS", "TRUE");
  testing::ScopedEnv port("PARLUNE_DEVTOOLS_PORT", "9222");
  const BrowserSettings settings = browserSettingsFromEnvironment();
  EXPECT_EQ(settings.browser, "/opt/b/chrome");
  EXPECT_TRUE(settings.headless);
  EXPECT_EQ(settings.devtoolsPort, 9222);
  // Port numbers end at 65535, so 70000 is rejected and the setting reads as 0.
  testing::ScopedEnv badPort("PARLUNE_DEVTOOLS_PORT", "70000");
  EXPECT_EQ(browserSettingsFromEnvironment().devtoolsPort, 0);
}

TEST_F(BrowserTest, EachWindowKindHasItsProfileAndABusyOneIsNotShared) {
  // The flags are ranked and the first one set decides: with all four set the window is "tray".
  // The fourth matters only together with the third, turning "widget" into "service-widget"; alone
  // it still gives "main".
  EXPECT_EQ(windowKindName(true, true, true, true), "tray");
  EXPECT_EQ(windowKindName(false, true, true, true), "update");
  EXPECT_EQ(windowKindName(false, false, true, true), "service-widget");
  EXPECT_EQ(windowKindName(false, false, true, false), "widget");
  EXPECT_EQ(windowKindName(false, false, false, true), "main");

  auto first = prepareProfileFolder(dir.path(), "widget");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), dir.file("widget"));
  // The folder comes back with a preferences file already in it, so the frame setting is there
  // before the browser starts with this profile.
  EXPECT_NE(testing::readFile(dir.file("widget/Default/Preferences")).find("custom_chrome_frame"),
            std::string::npos);
  // A live browser (this test process stands in) holds the profile: the next window of
  // that kind gets its own.
  std::filesystem::create_symlink("host-" + std::to_string(::getpid()),
                                  dir.file("widget/SingletonLock"));
  // Chromium's lock is a symbolic link whose target ends in the process id of its owner. The id
  // here is that of the running test, so "widget" counts as taken and the next folder is
  // "widget-2".
  EXPECT_EQ(prepareProfileFolder(dir.path(), "widget").value(), dir.file("widget-2"));
  // A lock left by a browser that is gone does not count.
  std::filesystem::create_directories(dir.file("main"));
  // Linux process ids stay below 4194305, so no process can have this number and the lock is
  // stale. The folder is used again instead of a "main-2".
  std::filesystem::create_symlink("host-999999999", dir.file("main/SingletonLock"));
  EXPECT_EQ(prepareProfileFolder(dir.path(), "main").value(), dir.file("main"));
}

TEST(LaunchPage, OnlyTheOwnerReadsItAndItSendsTheBrowserOn) {
  testing::TempDir dir;
  const std::string url = "http://127.0.0.1:5000/?token=" + kToken;
  auto written = writeLaunchPage(dir.path(), url);
  ASSERT_TRUE(written.ok()) << written.error();
  // The browser is handed the address of a file, so the token stands inside the page and not in
  // the browser's arguments.
  EXPECT_EQ(written.value(), "file://" + launchPagePath(dir.path()));
  struct stat info {};
  ASSERT_EQ(::stat(launchPagePath(dir.path()).c_str(), &info), 0);
  // The mask removes the file type from st_mode and leaves the permission bits. 0600 lets the
  // owner read and write and gives group and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string html = launchPageHtml(url);
  // Two ways lead on to the address: a refresh after 0 seconds, which works without scripts, and
  // location.replace, which keeps this page out of the tab's history.
  EXPECT_NE(html.find("content=\"0;url=" + url + "\""), std::string::npos);
  EXPECT_NE(html.find("location.replace"), std::string::npos);
  // Nothing of an address reaches the markup unescaped.
  EXPECT_EQ(launchPageHtml("http://x/\"><script>").find("\"><script>"), std::string::npos);
}

TEST(BrowserCommandLine, AppWindowOrHeadlessWithDevTools) {
  BrowserLaunch launch;
  launch.executable = "/usr/bin/chromium";
  launch.url = "file:///run/parlune/window-7.html";
  launch.profileFolder = "/p/main";
  launch.size = {1180, 760};
  // Chromium refuses to run as root with its sandbox on, so this flag must bring in --no-sandbox,
  // along with --test-type.
  launch.runningAsRoot = true;
  // Two spaces stand between the switches on purpose: both must still come out as separate
  // arguments, without stray blanks.
  launch.extraArguments = "--ignore-gpu-blocklist  --enable-zero-copy";
  const auto window = browserCommandLine(launch);
  EXPECT_EQ(window.front(), "/usr/bin/chromium");
  // The address goes last. A visible window gets it as --app=, which opens it without tabs or an
  // address bar, while the headless run below gets the bare address.
  EXPECT_EQ(window.back(), "--app=file:///run/parlune/window-7.html");
  for (const char* expected :
       {"--user-data-dir=/p/main", "--window-size=1180,760", "--class=Parlune", "--no-sandbox",
        "--test-type", "--ignore-gpu-blocklist", "--enable-zero-copy"}) {
    EXPECT_NE(std::find(window.begin(), window.end(), expected), window.end()) << expected;
  }
  EXPECT_EQ(std::find(window.begin(), window.end(), "--headless"), window.end());

  // The same launch is used again with the root flag cleared, so the absence of --no-sandbox and
  // --test-type at the end shows that they depend on it.
  launch.runningAsRoot = false;
  launch.settings.headless = true;
  launch.settings.devtoolsPort = 9333;
  const auto headless = browserCommandLine(launch);
  EXPECT_EQ(headless.back(), "file:///run/parlune/window-7.html");
  for (const char* expected :
       {"--headless", "--remote-debugging-port=9333", "--remote-debugging-address=127.0.0.1"}) {
    EXPECT_NE(std::find(headless.begin(), headless.end(), expected), headless.end()) << expected;
  }
  EXPECT_EQ(std::find(headless.begin(), headless.end(), "--no-sandbox"), headless.end());
  EXPECT_EQ(std::find(headless.begin(), headless.end(), "--test-type"), headless.end());
}

// Chromium honours only the last --enable-features and --disable-features switch: the class
// name must not bring one of its own, or it would drop the caller's (the end-to-end tests
// pass theirs through WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS).
TEST(BrowserCommandLine, WindowClassLeavesTheCallersFeatureSwitchesAlone) {
  BrowserLaunch launch;
  launch.executable = "/usr/bin/chromium";
  launch.url = "http://127.0.0.1:5000/";
  // One switch of each kind from the caller. The count of 1 for each prefix below means that they
  // arrived and that the command line added none.
  launch.extraArguments = "--disable-features=A,B --enable-features=C";
  const auto args = browserCommandLine(launch);
  EXPECT_EQ(std::count(args.begin(), args.end(), std::string("--class=Parlune")), 1);
  for (const char* prefix : {"--disable-features", "--enable-features"}) {
    // Compares the beginning only, because the switches carry a value after the equals sign.
    const auto count = std::count_if(args.begin(), args.end(),
                                     [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
    EXPECT_EQ(count, 1) << prefix;
  }
}

}  // namespace
}  // namespace parlune
