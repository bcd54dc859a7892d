#pragma once
// Who may talk to the bridge server: only the window this process opened. Each browser
// start gets a fresh random launch token (through a page file only the owner can read,
// never the command line), which the window exchanges once for an HttpOnly cookie holding
// the per-server session secret; the token is then spent, so one read from anywhere later
// opens nothing. From then on the window presents the cookie. Every request must also name the
// server's own loopback address as Host (so a foreign name resolved to 127.0.0.1 is refused) and,
// when it carries an Origin, the server's own origin. WebSocket upgrades must carry it.

#include <mutex>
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
  TokenExchange,  // the start URL with the pending launch token (now spent): set the
                  // cookie, redirect to "/"
  Forbidden,      // 403, nothing else happens
};

class RequestGuard {
 public:
  // sessionSecret: the cookie's value for the server's lifetime (never empty).
  RequestGuard(int port, std::string sessionSecret);

  // Spends the launch token when the request is its exchange; called from any thread.
  BridgeVerdict check(const BridgeRequest& request);

  // A fresh one-time start address, origin + "/?token=TOKEN"; it replaces any earlier
  // one not used yet. Empty when there is no random source.
  std::string issueLaunchURL();

  std::string origin() const;          // "http://127.0.0.1:PORT"
  std::string cookieName() const;      // one name per port: cookies are not kept apart by port
  std::string setCookieValue() const;  // the Set-Cookie header of a token exchange

 private:
  bool cookieMatches(std::string_view cookieHeader) const;
  bool takeLaunchToken(std::string_view candidate);

  const int port_;
  const std::string sessionSecret_;
  std::mutex mu_;
  std::string launchToken_;  // guarded by mu_; empty when none is pending
};

// Constant time: the comparison must not tell how much of a guess was right.
bool sameSecret(std::string_view candidate, std::string_view secret);

// A fresh token: 32 random bytes as 64 lower-case hex digits; empty when no random source.
std::string newBridgeToken();

}  // namespace parlune
