#pragma once
// The client side of the owner's control server, as a widget-mode process uses it: plain
// HTTP requests on loopback, with the owner's secret when this process was given one.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

// The environment variable through which an owner hands its control-server secret to the
// processes it starts, and the request header that carries it back.
inline constexpr const char* kControlSecretEnv = "PARLUNE_CONTROL_SECRET";
inline constexpr const char* kControlSecretHeader = "X-Parlune-Control-Secret";

// The header that proves this process was started by its owner, when the owner handed it
// a secret; empty otherwise. Every request to the owner's control server sends it.
std::vector<std::string> controlSecretHeaders();

struct ControlAnswer {
  long statusCode = 0;
  std::string status;  // "400 Bad Request"
  std::string body;
};

// One request without a time-out (the owner answers when its own sends are done); a
// stop request ends the wait. A transport failure is an error; any status is an answer.
// A non-empty body is sent as JSON.
Result<ControlAnswer> controlRequest(const std::string& method, const std::string& url,
                                     const std::string& body, std::stop_token stop = {});

// The owner's base URL without trailing slashes; "widget control endpoint yok" when empty.
Result<std::string> controlBaseURL(std::string url);

// What a "/widget/ice" poll hands out: the candidates as raw JSON texts and, when the
// owner holds one for this widget, a relay-only offer to answer anew.
struct WidgetIcePoll {
  std::vector<std::string> candidates;
  std::optional<std::string> offer;
};

Result<WidgetIcePoll> pollWidgetIce(const std::string& baseURL, const std::string& peerID,
                                    std::stop_token stop = {});

}  // namespace parlune
