#pragma once
// The twelve routes of the local control server, as a plain function from a request to
// its answer, so that every rule is testable without sockets. The server
// (control_server.cpp) adds the transport and the access check.

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

class App;

struct ControlRouteRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query, "/widget/ice?peerId=AB12"
  std::string body;
};

struct ControlRouteAnswer {
  int status = 200;
  std::string contentType;  // empty for 204
  std::string body;
};

// How long the service holds a relay-only offer for the running service widget to collect
// with its next candidate poll (every 300 ms) before it starts a new widget instead.
inline constexpr std::chrono::milliseconds kWidgetOfferPickupWait{3000};

ControlRouteAnswer handleControlRoute(App& app, const ControlRouteRequest& request);

// The first value of a query parameter of a request target, "+" and %-escapes decoded;
// empty when missing.
std::string controlQueryValue(const std::string& target, std::string_view key);

// The bodies of the widget routes; a member missing or null is empty text, any other
// non-text member or a body that is no JSON object is an error.
struct WidgetActionRequest {
  std::string action;  // "action"
  std::string peerId;  // "peerId"
};
struct WidgetSignalRequest {
  std::string type;     // "type"
  std::string peerId;   // "peerId"
  std::string payload;  // "payload"
};
Result<WidgetActionRequest> decodeWidgetActionRequest(const std::string& body);
Result<WidgetSignalRequest> decodeWidgetSignalRequest(const std::string& body);

// JSON as the routes write it: "<", ">" and "&" inside texts as \u escapes, then a line break.
std::string controlJson(const std::string& dumped);

}  // namespace parlune
