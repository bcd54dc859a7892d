#pragma once
// The proxy for an outgoing connection, chosen from the usual environment variables:
// HTTPS_PROXY/https_proxy for https:// and wss://, HTTP_PROXY/http_proxy for http:// and
// ws://, NO_PROXY/no_proxy for the exceptions. Loopback hosts are always reached directly:
// a proxy could not reach this machine's own loopback.

#include <optional>
#include <string>

#include "core/result.h"
#include "net/url.h"

namespace parlune {

struct ProxyChoice {
  std::string host;
  std::string port;
  std::string user;      // decoded user name, empty when none
  std::string password;  // decoded password
  bool hasCredentials() const { return !user.empty() || !password.empty(); }
};

// nullopt: connect directly. An error when the proxy variable cannot be used (a scheme
// other than http://, a malformed URL).
Result<std::optional<ProxyChoice>> proxyFor(const ParsedURL& target);

// Whether the NO_PROXY list exempts host:port ("*", host names with their subdomains,
// ".domain" for subdomains only, IP addresses and CIDR ranges, each with an optional port).
bool noProxyMatches(const std::string& noProxy, const std::string& host, const std::string& port);

}  // namespace parlune
