/*
 * Turns a method, route and body into one HTTP exchange over a Unix-domain socket and passes back
 * whatever status arrives. The secret is read from the environment for each request, so no state
 * is kept between calls. A blank socket path or an unsupported method is refused before the
 * exchange starts.
 */
#include "local/owner_link.h"

#include <cstdlib>

#include "core/text.h"
#include "net/http_get.h"

namespace parlune {

std::vector<std::string> controlSecretHeaders() {
  const char* secret = std::getenv(kControlSecretEnv);
  if (!secret || !*secret) return {};
  return {std::string(kControlSecretHeader) + ": " + secret};
}

Result<ControlAnswer> ownerRequest(const std::string& controlSocket, const std::string& method,
                                   const std::string& route, const std::string& body,
                                   std::chrono::milliseconds timeout, std::stop_token stop) {
  const std::string socket = trimSpace(controlSocket);
  if (socket.empty()) return Error("widget control endpoint yok");
  // The host name only fills the request line: the socket decides where it goes.
  const std::string url = "http://localhost" + route;
  if (method != "GET" && method != "POST") {
    return Error(method + " \"" + url + "\": unsupported method");
  }
  const HttpRequestExtras extras{controlSecretHeaders(), stop, socket};
  auto answer = method == "GET" ? httpGet(url, timeout, extras)
                                : httpPost(url, body, "application/json", timeout, extras);
  // Only a failed exchange ends here. A 403 goes on as an answer, so callers must check
  // statusCode.
  if (!answer.ok()) return Error(answer.error());
  return ControlAnswer{answer->statusCode, std::move(answer->status), std::move(answer->body)};
}

}  // namespace parlune
