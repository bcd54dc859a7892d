/*
 * Judges each request to the bridge by its headers and target. issueLaunchURL stores a one-time
 * token, check trades it for a TokenExchange verdict, and later requests pass on the cookie built
 * by setCookieValue. Only the pending token changes after construction, so it alone needs the
 * mutex.
 */
#include "bridge/request_guard.h"

#include <openssl/crypto.h>

#include "core/text.h"
#include "identity/local_crypto.h"

namespace parlune {

RequestGuard::RequestGuard(int port, std::string sessionSecret)
    : port_(port), sessionSecret_(std::move(sessionSecret)) {}

std::string RequestGuard::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string RequestGuard::issueLaunchURL() {
  std::string token = newBridgeToken();
  if (token.empty()) return {};
  std::lock_guard lock(mu_);
  launchToken_ = token;
  return origin() + "/?token=" + token;
}

std::string RequestGuard::cookieName() const {
  return "parlune_session_" + std::to_string(port_);
}

std::string RequestGuard::setCookieValue() const {
  return cookieName() + "=" + sessionSecret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool sameSecret(std::string_view candidate, std::string_view secret) {
  // An empty secret matches nothing, not even an empty candidate; takeLaunchToken relies on this
  // once the token is cleared. The size test must precede the comparison, which reads
  // secret.size() bytes from both.
  return !secret.empty() && candidate.size() == secret.size() &&
         CRYPTO_memcmp(candidate.data(), secret.data(), secret.size()) == 0;
}

bool RequestGuard::takeLaunchToken(std::string_view candidate) {
  std::lock_guard lock(mu_);
  // Comparing and clearing under one lock means that of two threads bringing the same token, one
  // gets true. A wrong guess leaves the pending token usable.
  if (!sameSecret(candidate, launchToken_)) return false;
  launchToken_.clear();
  return true;
}

// Walks the "name=value" pairs between semicolons. On port 8080, "a=1; parlune_session_8080=ab"
// skips the first pair and compares "ab" with the secret. A wrong value does not end the search,
// as the name may occur twice.
bool RequestGuard::cookieMatches(std::string_view header) const {
  const std::string name = cookieName();
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    if (sameSecret(pair.substr(eq + 1), sessionSecret_)) return true;
  }
  return false;
}

BridgeVerdict RequestGuard::check(const BridgeRequest& request) {
  if (request.host != "127.0.0.1:" + std::to_string(port_)) return BridgeVerdict::Forbidden;
  if (!request.origin.empty() && request.origin != origin()) return BridgeVerdict::Forbidden;
  if (request.websocketUpgrade) {
    // Browsers always send Origin with a WebSocket handshake; one without it is no page.
    if (request.origin.empty() || request.method != "GET") return BridgeVerdict::Forbidden;
    return cookieMatches(request.cookie) ? BridgeVerdict::Allowed : BridgeVerdict::Forbidden;
  }
  if (request.method != "GET" && request.method != "HEAD") return BridgeVerdict::Forbidden;
  // The cookie is tried first, so a window that already has its session does not spend a pending
  // token.
  if (cookieMatches(request.cookie)) return BridgeVerdict::Allowed;
  constexpr std::string_view kStart = "/?token=";
  if (startsWith(request.target, kStart) && takeLaunchToken(request.target.substr(kStart.size()))) {
    return BridgeVerdict::TokenExchange;
  }
  return BridgeVerdict::Forbidden;
}

std::string newBridgeToken() {
  auto bytes = randomBytes(32);
  if (!bytes.ok()) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // High half first: byte 0xa7 gives "a7". The unsigned type keeps the shift from yielding a
  // negative index.
  for (unsigned char c : bytes.value()) {
    token += kHex[c >> 4];
    token += kHex[c & 15];
  }
  return token;
}

}  // namespace parlune
