#pragma once
// Plain HTTP(S) requests with a limit on the whole exchange: the web endpoints and the calls
// between local processes use them. The proxy comes from the environment as for every
// outgoing connection of the program (net/proxy_env.h).

#include <chrono>
#include <string>

#include "core/result.h"

namespace parlune {

struct HttpResponse {
  long statusCode = 0;
  std::string status;  // code and reason as the status line gives them, e.g. "404 Not Found"
  std::string body;
};

// Answers larger than this are refused, so a misbehaving server cannot exhaust memory.
inline constexpr std::size_t kMaxHttpBodyBytes = 8 * 1024 * 1024;

// Follows up to 10 redirects (http and https only). A transport failure is an error that
// names the URL; any status code is a response.
Result<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout);
// A POST of `body` (sent with `contentType` when the body is not empty); redirects are
// not followed, so the body never goes anywhere but the named address.
Result<HttpResponse> httpPost(const std::string& url, const std::string& body,
                              const std::string& contentType, std::chrono::milliseconds timeout);

}  // namespace parlune
