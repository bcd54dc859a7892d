#pragma once
// The parts of an http(s):// or ws(s):// URL that a client needs to reach it, and the
// query-component escaping of form-encoded queries.

#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

struct ParsedURL {
  std::string scheme;     // lower case: "http", "https", "ws" or "wss"
  std::string host;       // without brackets around an IPv6 literal, lower case
  std::string port;       // explicit, or the scheme's default
  std::string authority;  // host[:port] as written, for the Host header
  std::string target;     // path and query, "/" when the URL has no path
  std::string userInfo;   // "user:password" when the URL carries one (proxies)
  bool secure() const { return scheme == "https" || scheme == "wss"; }
};

// Accepts the four schemes above; anything else, or a URL without host, is an error.
Result<ParsedURL> parseURL(std::string_view url);

// Escapes a text for a query component: unreserved characters stay, a space becomes "+",
// every other byte becomes %XX (upper-case hexadecimal).
std::string queryEscape(std::string_view text);

// Decodes %XX escapes (user information of proxy URLs); invalid escapes stay as written.
std::string percentDecode(std::string_view text);

// The form-encoded query: keys in ascending byte order, key=value pairs joined by "&".
std::string encodeQuery(const std::map<std::string, std::string>& values);

// Whether a host (name or IP literal) is "localhost" or a loopback address.
bool isLoopbackHost(std::string_view host);

}  // namespace parlune
