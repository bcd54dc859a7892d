#include "bridge/request_guard.h"

#include <openssl/crypto.h>

#include "core/text.h"
#include "identity/local_crypto.h"

namespace parlune {

RequestGuard::RequestGuard(int port, std::string token) : port_(port), token_(std::move(token)) {}

std::string RequestGuard::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string RequestGuard::launchURL() const {
  return origin() + "/?token=" + token_;
}

std::string RequestGuard::cookieName() const {
  return "parlune_session_" + std::to_string(port_);
}

std::string RequestGuard::setCookieValue() const {
  return cookieName() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool RequestGuard::tokenMatches(std::string_view candidate) const {
  // Constant time: the comparison must not tell how much of a guess was right.
  return !token_.empty() && candidate.size() == token_.size() &&
         CRYPTO_memcmp(candidate.data(), token_.data(), token_.size()) == 0;
}

bool RequestGuard::cookieMatches(std::string_view header) const {
  const std::string name = cookieName();
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    if (tokenMatches(pair.substr(eq + 1))) return true;
  }
  return false;
}

BridgeVerdict RequestGuard::check(const BridgeRequest& request) const {
  if (request.host != "127.0.0.1:" + std::to_string(port_)) return BridgeVerdict::Forbidden;
  if (!request.origin.empty() && request.origin != origin()) return BridgeVerdict::Forbidden;
  if (request.websocketUpgrade) {
    // Browsers always send Origin with a WebSocket handshake; one without it is no page.
    if (request.origin.empty() || request.method != "GET") return BridgeVerdict::Forbidden;
    return cookieMatches(request.cookie) ? BridgeVerdict::Allowed : BridgeVerdict::Forbidden;
  }
  if (request.method != "GET" && request.method != "HEAD") return BridgeVerdict::Forbidden;
  if (cookieMatches(request.cookie)) return BridgeVerdict::Allowed;
  constexpr std::string_view kStart = "/?token=";
  if (startsWith(request.target, kStart) && tokenMatches(request.target.substr(kStart.size()))) {
    return BridgeVerdict::TokenExchange;
  }
  return BridgeVerdict::Forbidden;
}

std::string newBridgeToken() {
  auto bytes = randomBytes(32);
  if (!bytes.ok()) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char c : bytes.value()) {
    token += kHex[c >> 4];
    token += kHex[c & 15];
  }
  return token;
}

}  // namespace parlune
