// The routes of the local control server and the owner-side operations behind them:
// widget actions, signaling relayed from a widget, the candidates buffered for a widget,
// the hand-off switches, preferences and input. Each request runs on its own task; App
// fields are read and written under App::mu, which is released before any call out.

#include "local/control_routes.h"

#include <unistd.h>

#include <charconv>
#include <thread>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "core/video_capture.h"
#include "identity/device_code.h"
#include "net/url.h"
#include "screen/stream_figures.h"
#include "service/service_password.h"
#include "session/remote_input_message.h"
#include "session/service_offer.h"
#include "update/check_updates_preference.h"

namespace parlune {
namespace {

using Answer = ControlRouteAnswer;

Answer plainText(int status, const std::string& message) {
  return Answer{status, "text/plain; charset=utf-8", message + "\n"};
}
Answer noContent() {
  return Answer{204, "", ""};
}
Answer jsonAnswer(const Json& value) {
  // The -1 indent keeps the JSON on one line. The replace handler substitutes U+FFFD for invalid
  // UTF-8, where the default handler would throw out of the route.
  return Answer{200, "application/json",
                controlJson(value.dump(-1, ' ', false, Json::error_handler_t::replace))};
}
Answer methodNotAllowed() {
  return plainText(405, "method not allowed");
}

// Without a '?' find gives npos and substr returns the whole target; "/widget/ice?peerId=AB12"
// gives "/widget/ice".
std::string pathOf(const std::string& target) {
  return target.substr(0, target.find('?'));
}

// The parser reports bad input, an empty body included, by throwing; turning that into an Error
// lets the routes answer 400.
Result<Json> parseBody(const std::string& body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

// A text member of a request body; missing or null is empty text.
Result<std::string> textMember(const Json& body, const char* key) {
  // On a value that is no object, find returns end(), so an array would pass as a missing member.
  // Callers therefore check is_object() first.
  const auto found = body.find(key);
  if (found == body.end() || found->is_null()) return std::string();
  if (!found->is_string()) {
    return Error("json: cannot unmarshal " + std::string(found->type_name()) + " into field " +
                 key + " of type string");
  }
  return found->get<std::string>();
}

Answer ping(App& app) {
  bool handoff = false;
  {
    std::lock_guard lock(app.mu);
    handoff = app.serviceHandoff;
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["mode"] = app.serviceMode ? "service" : (app.widgetMode ? "" : "desktop");
  answer["pid"] = static_cast<long>(::getpid());
  // Present only while a hand-off is active, so a reader has to take its absence as false.
  if (handoff) answer["handoffActive"] = true;
  return jsonAnswer(answer);
}

Answer handoffStart(App& app, const std::string& target) {
  if (!app.serviceMode) return plainText(409, "service mode disabled");
  long pid = 0;
  const std::string text = controlQueryValue(target, "pid");
  // The whole text must be a number. For "12x" from_chars stores 12 and stops at the x, which is
  // why pid is set back to 0 below; a missing pid fails the same way and ends as 0. The hand-off
  // starts in either case.
  if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
      ec != std::errc() || end != text.data() + text.size()) {
    pid = 0;
  }
  {
    std::lock_guard lock(app.mu);
    app.serviceHandoff = true;
    app.desktopPID = pid;
  }
  // Called after the block above has released mu and with serviceHandoff already set, so code that
  // reacts to the closing connection finds the hand-off in place.
  app.closeSignalingConnection();
  return noContent();
}

Answer handoffEnd(App& app) {
  if (!app.serviceMode) return plainText(409, "service mode disabled");
  // Both fields change under one lock, so a reader holding mu cannot see an ended hand-off that
  // still names a desktop process.
  std::lock_guard lock(app.mu);
  app.serviceHandoff = false;
  app.desktopPID = 0;
  return noContent();
}

Answer widgetAction(App& app, const std::string& body) {
  auto request = decodeWidgetActionRequest(body);
  if (!request.ok()) return plainText(400, request.error());
  if (Status done = app.handleWidgetAction(request->action, request->peerId); !done.ok()) {
    return plainText(400, done.error());
  }
  return noContent();
}

// In service mode an offer can hold this answer back for up to kWidgetOfferPickupWait, because
// handleWidgetSignal waits for the widget to collect it.
Answer widgetSignal(App& app, const std::string& body) {
  auto request = decodeWidgetSignalRequest(body);
  if (!request.ok()) return plainText(400, request.error());
  if (Status done = app.handleWidgetSignal(request->type, request->peerId, request->payload);
      !done.ok()) {
    return plainText(400, done.error());
  }
  return noContent();
}

Answer widgetIce(App& app, const std::string& target) {
  const std::string peer = sanitizeDeviceID(controlQueryValue(target, "peerId"));
  std::optional<std::string> offer;
  // A peer id that sanitizes to nothing is no error here: the offer lookup is skipped,
  // takePendingServiceICE returns an empty list, and the answer is {"candidates":[]}.
  if (!peer.empty()) {
    // An offer held for this widget goes out with the candidates that followed it.
    std::lock_guard lock(app.mu);
    if (auto found = app.pendingWidgetOffers.find(peer); found != app.pendingWidgetOffers.end()) {
      offer = std::move(found->second);
      // Removing the entry is also the delivery signal: handleWidgetSignal polls this map and
      // counts the offer as collected once the entry is gone.
      app.pendingWidgetOffers.erase(found);
    }
  }
  Json candidates = Json::array();
  // Taken after the offer, and the order matters. handleWidgetSignal stores an offer and drops the
  // older candidates in one step, so whatever is found after taking the offer was buffered later.
  // Reading the candidates first could pair the new offer with candidates of the connection it
  // replaces.
  for (const std::string& raw : app.takePendingServiceICE(peer)) {
    try {
      // The buffer holds each candidate as JSON text; parsing it puts an object into the array
      // instead of a quoted string.
      candidates.push_back(Json::parse(raw));
    } catch (const Json::exception&) {
      candidates.push_back(raw);  // kept as it came, as text: the widget skips it
    }
  }
  Json answer = Json::object();
  answer["candidates"] = std::move(candidates);
  if (offer) answer["offer"] = *offer;
  return jsonAnswer(answer);
}

// The offer the service started this widget for; handed out once.
Answer widgetOffer(App& app, const std::string& target) {
  const std::string peer = sanitizeDeviceID(controlQueryValue(target, "peerId"));
  std::optional<std::string> offer;
  {
    std::lock_guard lock(app.mu);
    if (auto found = app.widgetLaunchOffers.find(peer); found != app.widgetLaunchOffers.end()) {
      offer = std::move(found->second);
      app.widgetLaunchOffers.erase(found);
    }
  }
  // A second request for the same peer ends here too, since the first one erased the entry.
  if (!offer) return plainText(404, "no offer for this peer");
  return jsonAnswer(Json{{"payload", *offer}});
}

// A preference that could not be stored is answered 500 with the reason: the caller must
// not believe it will survive a restart.
Answer checkUpdates(App& app, bool enabled) {
  {
    // The lock spans both the change and the save, because persistDeviceDirectoryLocked runs with
    // mu held; it is released before the preference files are written.
    std::lock_guard lock(app.mu);
    app.devices.checkUpdates = enabled;
    if (Status saved = app.persistDeviceDirectoryLocked(); !saved.ok()) {
      logLine("device directory save failed:", saved.error());
      return plainText(500, "check-updates preference not saved: " + saved.error());
    }
  }
  // The service decides about its update window from the preference files, not from the
  // directory, so the switch reaches it only when they are written too.
  if (Status saved = saveCheckUpdatesPreference(enabled); !saved.ok()) {
    logLine("[Update] check-updates preference save failed:", saved.error());
    return plainText(500, "check-updates preference not saved: " + saved.error());
  }
  logf("[Service] Check-updates configuration updated via HTTP: %t", enabled);
  return noContent();
}

// The unattended password, for the users the service lets steer it: their processes
// cannot read its file. Only the service holds it; a desktop program's server knows no
// such route.
Answer servicePassword(App& app, const ControlRouteRequest& request) {
  // The same text as for an unknown path, so outside service mode the route looks as if it did not
  // exist.
  if (!app.serviceMode) return plainText(404, "404 page not found");
  if (request.method == "GET") return jsonAnswer(Json{{"password", GetServicePassword()}});
  if (request.method != "POST") return methodNotAllowed();
  auto json = parseBody(request.body);
  if (!json.ok()) return plainText(400, json.error());
  // Without this check a body such as [] would read as a missing member and go on as an empty
  // password.
  if (!json->is_object()) return plainText(400, "json: cannot unmarshal into passwordRequest");
  auto password = textMember(*json, "password");
  if (!password.ok()) return plainText(400, password.error());
  // A missing or null password arrives here as empty text, so this check decides about that case
  // as well. A refusal is the caller's error (400), while a failed save below is the server's
  // (500).
  if (Status allowed = checkNewServicePassword(*password); !allowed.ok()) {
    return plainText(400, allowed.error());
  }
  if (Status saved = saveServicePassword(*password); !saved.ok()) {
    logLine("[Service] Password save failed:", saved.error());
    return plainText(500, "Şifre kaydedilemedi: " + saved.error());
  }
  logLine("[Service] Password changed through the control socket");
  return noContent();
}

Answer injectInput(App& app, const std::string& body) {
  auto message = parseRemoteInputMessage(body);
  if (!message.ok()) return plainText(400, message.error());
  // The display index is read anew for each message. A message that does not parse was answered
  // 400 above; one that parses but cannot be injected gives 500.
  if (Status injected = app.injectRemoteInput(app.GetDisplayIndex(), message.value());
      !injected.ok()) {
    return plainText(500, injected.error());
  }
  return noContent();
}

}  // namespace

// Walks the pairs from left to right and stops at the first match: for
// "/widget/ice?a=1&peerId=AB12" and key "peerId" it skips "a=1" and returns "AB12". A parameter
// without a value gives the same empty text as a missing one.
std::string controlQueryValue(const std::string& target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string::npos) return "";
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
    // query again and the loop would not end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    // A pair without '=' is all name: "enabled" alone has an empty value.
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // Plus signs are replaced before the %-escapes are decoded, so an escaped plus survives:
    // "a%2Bb+c" becomes "a%2Bb c" and then "a+b c". The other order would turn both into spaces.
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    if (percentDecode(name) == key) return percentDecode(value);
  }
  return "";
}

Result<WidgetActionRequest> decodeWidgetActionRequest(const std::string& body) {
  auto json = parseBody(body);
  if (!json.ok()) return Error(json.error());
  if (!json->is_object()) return Error("json: cannot unmarshal into widgetActionRequest");
  auto action = textMember(*json, "action");
  if (!action.ok()) return Error(action.error());
  auto peer = textMember(*json, "peerId");
  if (!peer.ok()) return Error(peer.error());
  // Only the shape is checked here. An empty or unknown action passes and is refused later by
  // handleWidgetAction.
  return WidgetActionRequest{std::move(action.value()), std::move(peer.value())};
}

Result<WidgetSignalRequest> decodeWidgetSignalRequest(const std::string& body) {
  auto json = parseBody(body);
  if (!json.ok()) return Error(json.error());
  if (!json->is_object()) return Error("json: cannot unmarshal into widgetSignalRequest");
  // The members are read in a fixed order and the first bad one is reported; whether the type is a
  // known one is left to handleWidgetSignal.
  auto kind = textMember(*json, "type");
  if (!kind.ok()) return Error(kind.error());
  auto peer = textMember(*json, "peerId");
  if (!peer.ok()) return Error(peer.error());
  auto payload = textMember(*json, "payload");
  if (!payload.ok()) return Error(payload.error());
  return WidgetSignalRequest{std::move(kind.value()), std::move(peer.value()),
                             std::move(payload.value())};
}

std::string controlJson(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size() + 1);
  for (const char c : dumped) {
    // Only texts can hold these characters in JSON, so escaping them keeps the value.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

// Paths are compared exactly, so a trailing slash leads to the 404 at the end. A known path with
// the wrong method gives 405 before its handler touches the App.
ControlRouteAnswer handleControlRoute(App& app, const ControlRouteRequest& request) {
  const std::string path = pathOf(request.target);
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  // Only the exact text "true" switches on; "1", "TRUE" or a missing parameter switch off.
  const auto enabled = [&] { return controlQueryValue(request.target, "enabled") == "true"; };
  if (path == "/runtime/ping") return get ? ping(app) : methodNotAllowed();
  if (path == "/service/handoff/start") {
    return post ? handoffStart(app, request.target) : methodNotAllowed();
  }
  if (path == "/service/handoff/end") return post ? handoffEnd(app) : methodNotAllowed();
  if (path == "/widget/action") return post ? widgetAction(app, request.body) : methodNotAllowed();
  if (path == "/service/config/corvane") {
    if (!post) return methodNotAllowed();
    if (Status saved = SetGlobalUseCorvaneCodec(enabled()); !saved.ok()) {
      return plainText(500, saved.error());
    }
    return noContent();
  }
  if (path == "/service/config/check-updates") {
    return post ? checkUpdates(app, enabled()) : methodNotAllowed();
  }
  // Gets the whole request because it tells GET from POST itself, after its service mode check.
  if (path == "/service/password") return servicePassword(app, request);
  if (path == "/service/inject-input") {
    return post ? injectInput(app, request.body) : methodNotAllowed();
  }
  if (path == "/widget/state") return get ? jsonAnswer(Json(app.GetState())) : methodNotAllowed();
  if (path == "/widget/stats") {
    return get ? jsonAnswer(Json(hostPageStreamFigures().current())) : methodNotAllowed();
  }
  if (path == "/widget/is-paused") {
    if (!get) return methodNotAllowed();
    // Held until the return has built the answer, so the flag is read under the lock.
    std::lock_guard lock(app.mu);
    return jsonAnswer(Json{{"paused", app.signalingPaused}});
  }
  if (path == "/widget/signaling") {
    return post ? widgetSignal(app, request.body) : methodNotAllowed();
  }
  if (path == "/widget/ice") return get ? widgetIce(app, request.target) : methodNotAllowed();
  if (path == "/widget/offer") return get ? widgetOffer(app, request.target) : methodNotAllowed();
  return plainText(404, "404 page not found");
}

// ---- the owner-side operations ----

Status App::handleWidgetAction(const std::string& action, const std::string& peerID) {
  // The lock covers just the reset, so the disconnect and window calls that come before it run
  // without mu.
  const auto forgetWidget = [this] {
    std::lock_guard lock(mu);
    widgetProcess.reset();
  };
  if (action == "disconnect") {
    disconnectWithPeer(peerID);
    showAndRestoreMainWindow();
    forgetWidget();
  } else if (action == "open-panel") {
    showAndRestoreMainWindow();
    forgetWidget();
  } else if (action == "stop-service") {
    StopService();
  } else if (action == "pause-signaling") {
    PauseSignaling();
  } else if (action == "resume-signaling") {
    ResumeSignaling();
  } else {
    // widgetAction passes this text on as a 400.
    return Error(goFormat("bilinmeyen widget aksiyonu: %s", action));
  }
  return Status::success();
}

Status App::handleWidgetSignal(const std::string& kind, const std::string& peerID,
                               const std::string& payload) {
  const std::string peer = sanitizeDeviceID(peerID);
  // Checked after sanitizing, so an id made up only of characters that get removed is refused as
  // well. From here on the sanitized form is the key for both maps and the id passed on.
  if (peer.empty()) return Error("gecersiz peer id");
  if (kind == "offer") {
    logf("[Service] Widget offer proxy (TCP fallback): %s", peer);
    bool ownedWidget = false;
    {
      std::lock_guard lock(mu);
      // Only a snapshot is taken under the lock; parsing the offer and starting the thread happen
      // without it.
      ownedWidget = widgetMode && !widgetControlSocket.empty();
    }
    if (ownedWidget) {
      auto offer = parseServiceOffer(payload);
      if (offer.ok()) {
        // Runs on its own thread so that the request is answered without waiting for the session
        // to be set up; what happens in there no longer reaches the caller.
        std::thread([this, peer, parsed = std::move(offer.value())] {
          handleServiceOfferInProcess(peer, parsed.mode, parsed.description);
        }).detach();
      } else {
        logLine("[Widget] TCP fallback offer parse hatası:", offer.error());
      }
    } else if (serviceMode) {
      // The running service widget collects the offer with its next candidate poll; the
      // candidates buffered so far belong to the connection being replaced.
      {
        std::lock_guard lock(mu);
        // Storing the offer and dropping the old candidates share one lock, so widgetIce cannot
        // collect the new offer in between and send stale candidates along. An uncollected earlier
        // offer for the same peer is overwritten.
        pendingWidgetOffers[peer] = payload;
        servicePendingICE.erase(peer);
      }
      const auto deadline = std::chrono::steady_clock::now() + kWidgetOfferPickupWait;
      bool collected = false;
      while (!collected && std::chrono::steady_clock::now() < deadline) {
        // Sleeps before taking the lock: widgetIce needs mu to collect the offer, so holding it
        // through the pause would block the very event awaited. With 3000 ms and 50 ms steps this
        // makes at most about 60 checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mu);
        collected = pendingWidgetOffers.count(peer) == 0;
      }
      if (!collected) {
        std::lock_guard lock(mu);
        // Collected at the last moment after all? Then it was delivered.
        if (pendingWidgetOffers.erase(peer) > 0) {
          return Error("service widget did not collect the offer");
        }
      }
    }
    // An offer also reaches this point when neither branch above applied; the event is then the
    // only thing done with it.
    if (hasUIContext()) {
      Json event = Json::object();
      event["from"] = peer;
      event["payload"] = payload;
      emit("signaling:offer", event);
    }
    return Status::success();
  }
  if (kind == "answer") {
    logf("[Service] Widget answer proxy: %s", peer);
    return SendAnswer(peer, payload);
  }
  if (kind == "connected") {
    logf("[Service] Widget session connected: %s", peer);
    SetConnected(peer, "host");
    return Status::success();
  }
  // The opposite direction to takePendingServiceICE: this candidate comes from the widget and goes
  // out to the peer.
  if (kind == "ice-candidate") return SendICECandidate(peer, payload);
  return Error(goFormat("bilinmeyen widget signaling tipi: %s", kind));
}

// Empties the buffer as it reads: move and erase happen under one lock, so two polls cannot get
// the same candidate, and one arriving afterwards waits for the next call.
std::vector<std::string> App::takePendingServiceICE(const std::string& peerID) {
  const std::string peer = sanitizeDeviceID(peerID);
  if (peer.empty()) return {};
  std::lock_guard lock(mu);
  auto found = servicePendingICE.find(peer);
  if (found == servicePendingICE.end()) return {};
  std::vector<std::string> taken = std::move(found->second);
  servicePendingICE.erase(found);
  return taken;
}

}  // namespace parlune
