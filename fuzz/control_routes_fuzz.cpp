// The local control server's requests: method, target (path and query) and body reach the
// routes of a desktop and of a service application object (fake desktop, no sockets).
// The routes that would act outward (disconnect, relay to signaling, write preference
// files) get their bodies read by the same decoders the routes use; every answer is one
// of the routes' statuses and every JSON answer parses. A query written with the
// program's own encoder reads back its value.

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/app.h"
#include "fuzz_support.h"
#include "identity/device_code.h"
#include "local/control_routes.h"
#include "net/url.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"

namespace {

using namespace parlune;

std::unique_ptr<App> makeApp(bool service) {
  LaunchConfig config;
  config.service = service;
  Platform platform;
  platform.display =
      std::make_shared<FakeDisplayLayer>(std::vector<DisplayBounds>{{0, 0, 1280, 720}});
  platform.input = std::make_shared<FakeInputLayer>();
  return std::make_unique<App>(config, platform);
}

void checkAnswer(const ControlRouteAnswer& answer) {
  static const std::set<int> statuses = {200, 204, 400, 404, 405, 409, 500};
  fuzz::expect(statuses.count(answer.status) == 1, "unexpected status");
  if (answer.contentType == "application/json") {
    fuzz::expect(Json::accept(answer.body), "a JSON answer does not parse");
    for (const char c : answer.body) fuzz::expect(c != '<' && c != '>' && c != '&', "unescaped");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLog();
  static const bool folders = [] {
    // Anything an operation would store goes to a private folder, removed at exit (the
    // corpus replay runs in every test run).
    static char pattern[] = "/tmp/parlune-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made) {
      ::setenv("APPDATA", made, 1);
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
      });
    }
    return made != nullptr;
  }();
  (void)folders;
  static std::unique_ptr<App> desktop = makeApp(false);
  static std::unique_ptr<App> service = makeApp(true);

  FuzzedDataProvider in(data, size);
  App& app = in.ConsumeBool() ? *service : *desktop;
  const std::string method = in.PickValueInArray({"GET", "POST", "PUT", "get"});
  const std::string path =
      in.PickValueInArray({"/runtime/ping", "/service/handoff/start", "/service/handoff/end",
                           "/widget/action", "/service/inject-input", "/widget/state",
                           "/widget/is-paused", "/widget/signaling", "/widget/ice", "/nowhere"});
  const std::string query = in.ConsumeRandomLengthString(128);
  const std::string candidate = in.ConsumeRandomLengthString(128);
  const std::string body = in.ConsumeRemainingBytesAsString();
  const std::string target = path + (query.empty() ? "" : "?" + query);

  // A query written by the program's encoder reads back.
  const std::string encoded = "/x?" + encodeQuery({{"peerId", body}, {"pid", candidate}});
  fuzz::expect(controlQueryValue(encoded, "peerId") == body, "query round trip (peerId)");
  fuzz::expect(controlQueryValue(encoded, "pid") == candidate, "query round trip (pid)");
  (void)controlQueryValue(target, "peerId");

  if (path == "/widget/action") {
    (void)decodeWidgetActionRequest(body);
    return 0;
  }
  if (path == "/widget/signaling") {
    (void)decodeWidgetSignalRequest(body);
    return 0;
  }
  if (path == "/widget/ice") {
    // A candidate buffered for the queried peer comes back inside the JSON answer.
    const std::string peer = sanitizeDeviceID(controlQueryValue(target, "peerId"));
    if (!peer.empty()) {
      std::lock_guard lock(app.mu);
      app.servicePendingICE[peer].push_back(candidate);
    }
  }
  checkAnswer(handleControlRoute(app, {method, target, body}));
  {
    // The next input starts from the same state.
    std::lock_guard lock(app.mu);
    app.servicePendingICE.clear();
    app.serviceHandoff = false;
  }
  return 0;
}
