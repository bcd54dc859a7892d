#pragma once
// Who may talk to the bridge server: only the window this process opened. That window got
// a per-launch random token in its start URL, exchanges it once for an HttpOnly cookie
// and from then on presents the cookie. Every request must also name the server's own
// loopback address as Host (so a foreign name resolved to 127.0.0.1 is refused) and, when
// it carries an Origin, the server's own origin. WebSocket upgrades must carry it.

#include <string>
#include <string_view>

namespace parlune {

struct BridgeRequest {
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // path and query, "/assets/index.js"
  std::string_view host;    // Host header ("" when absent)
  std::string_view origin;  // Origin header ("" when absent)
  std::string_view cookie;  // Cookie header ("" when absent)
  bool websocketUpgrade = false;
};

enum class BridgeVerdict {
  Allowed,        // serve it (the cookie is right)
  TokenExchange,  // the start URL with the right token: set the cookie, redirect to "/"
  Forbidden,      // 403, nothing else happens
};

class RequestGuard {
 public:
  RequestGuard(int port, std::string token);

  BridgeVerdict check(const BridgeRequest& request) const;

  std::string origin() const;          // "http://127.0.0.1:PORT"
  std::string launchURL() const;       // origin + "/?token=TOKEN"
  std::string cookieName() const;      // one name per port: cookies are not kept apart by port
  std::string setCookieValue() const;  // the Set-Cookie header of a token exchange

 private:
  bool cookieMatches(std::string_view cookieHeader) const;
  bool tokenMatches(std::string_view candidate) const;

  int port_;
  std::string token_;
};

// A fresh token: 32 random bytes as 64 lower-case hex digits; empty when no random source.
std::string newBridgeToken();

}  // namespace parlune
