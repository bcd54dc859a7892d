// A widget-mode process's requests to its owner's control server: signaling relays,
// actions, the owner's state, and the candidates the owner buffered for this widget.

#include "local/widget_client.h"

#include <memory>

#include "app/app.h"
#include "core/json.h"
#include "core/text.h"
#include "identity/device_code.h"
#include "net/url.h"

namespace parlune {
namespace {

// An empty payload leaves the key out altogether, so the owner sees no "payload" instead of an
// empty string. The replace handler puts U+FFFD in place of invalid UTF-8; with the default
// handler dump() would throw, and nothing here catches it.
std::string signalBody(const std::string& kind, const std::string& peer,
                       const std::string& payload) {
  Json body = Json::object();
  body["type"] = kind;
  body["peerId"] = peer;
  if (!payload.empty()) body["payload"] = payload;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// POST a JSON body; a status of 300 or more fails with "<what> failed: <status line>".
Status postToOwner(App& app, const std::string& route, const std::string& body, const char* what) {
  // The socket path is copied out first, so the state lock is no longer held while the request
  // waits for its answer.
  auto answer = ownerRequest(app.currentWidgetControlSocket(), "POST", route, body);
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode >= 300) return Error(std::string(what) + " failed: " + answer->status);
  return Status::success();
}

}  // namespace

Result<std::string> collectWidgetOffer(const std::string& controlSocket,
                                       const std::string& peerID) {
  // Cleaning comes before escaping: the escapes must cover exactly the text that goes into the
  // query.
  auto answer = ownerRequest(controlSocket, "GET",
                             "/widget/offer?peerId=" + queryEscape(sanitizeDeviceID(peerID)));
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode >= 300) return Error("widget offer failed: " + answer->status);
  try {
    const Json json = Json::parse(answer->body);
    // A body that is no object gets end() as its result, so the next line handles it together with
    // a missing key. Both [1] and {"payload":5} end in "no offer payload", and find() is called on
    // objects only.
    const auto payload = json.is_object() ? json.find("payload") : json.end();
    if (payload == json.end() || !payload->is_string()) return Error("json: no offer payload");
    return payload->get<std::string>();
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

Result<WidgetIcePoll> pollWidgetIce(const std::string& controlSocket, const std::string& peerID,
                                    std::stop_token stop) {
  // The empty body and the default time-out are spelled out only to reach the last parameter, the
  // stop token.
  auto answer =
      ownerRequest(controlSocket, "GET",
                   "/widget/ice?peerId=" + queryEscape(sanitizeDeviceID(peerID)), "", {}, stop);
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode >= 300) return Error("widget ice poll failed: " + answer->status);
  WidgetIcePoll poll;
  try {
    const Json json = Json::parse(answer->body);
    if (!json.is_object())
      return Error("json: cannot unmarshal " + std::string(json.type_name()) +
                   " into widgetICEPollResponse");
    // A missing or null list means no candidates and leaves the vector empty. Another type that is
    // not an array fails the whole poll, and an offer in the same answer is then not returned
    // either.
    if (const auto list = json.find("candidates"); list != json.end() && !list->is_null()) {
      if (!list->is_array()) return Error("json: cannot unmarshal candidates");
      // Each element is written back as JSON text, so an object stays an object for the caller's
      // parser, and a plain string would keep its quotes.
      for (const Json& candidate : *list) poll.candidates.push_back(candidate.dump());
    }
    // An offer that is not a string is skipped without an error, so the candidates read above
    // still reach the caller.
    if (const auto offer = json.find("offer"); offer != json.end() && offer->is_string()) {
      poll.offer = offer->get<std::string>();
    }
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  return poll;
}

// Returns a copy made under the lock, which the caller can use after another thread has changed
// the member.
std::string App::currentWidgetControlSocket() {
  std::lock_guard lock(mu);
  return widgetControlSocket;
}

Status App::postWidgetSignal(const std::string& kind, const std::string& peerID,
                             const std::string& payload) {
  return postToOwner(*this, "/widget/signaling",
                     signalBody(kind, sanitizeDeviceID(peerID), payload), "widget signaling");
}

Status App::postWidgetAction(const std::string& action, const std::string& peerID) {
  Json body = Json::object();
  body["action"] = action;
  // The key is sent only when something is left of the ID after cleaning. WidgetAction passes "",
  // so its requests carry the action alone.
  if (const std::string peer = sanitizeDeviceID(peerID); !peer.empty()) body["peerId"] = peer;
  return postToOwner(*this, "/widget/action",
                     body.dump(-1, ' ', false, Json::error_handler_t::replace), "widget action");
}

// Runs the action in this process unless it is a widget with an owner to ask. The lock covers only
// that decision, because postWidgetAction takes mu again through currentWidgetControlSocket.
Status App::WidgetAction(const std::string& action) {
  bool owned = false;
  {
    std::lock_guard lock(mu);
    owned = widgetMode && !widgetControlSocket.empty();
  }
  if (!owned) return handleWidgetAction(action, "");
  return postWidgetAction(action, "");
}

Result<ConnectionState> App::GetWidgetParentState() {
  auto answer = ownerRequest(currentWidgetControlSocket(), "GET", "/widget/state");
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode >= 300) return Error("widget state failed: " + answer->status);
  try {
    const Json json = Json::parse(answer->body);
    if (!json.is_object()) return Error("json: cannot unmarshal into ConnectionState");
    // The conversion throws a Json::exception when a field does not fit, which the handler below
    // turns into an error like a parse failure.
    return json.get<ConnectionState>();
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

Result<std::vector<std::string>> App::PollWidgetICE(const std::string& peerID) {
  bool owned = false;
  {
    std::lock_guard lock(mu);
    owned = widgetMode && !widgetControlSocket.empty();
  }
  // Without an owner the candidates are buffered in this process and are taken from there, with no
  // request.
  if (!owned) return takePendingServiceICE(peerID);
  auto poll = pollWidgetIce(currentWidgetControlSocket(), peerID);
  if (!poll.ok()) return Error(poll.error());
  // The vector is a member of the poll result, which a plain return would copy; the move hands its
  // storage over.
  return std::move(poll->candidates);
}

}  // namespace parlune
