#pragma once
// Plain HTTP(S) requests with a limit on the whole exchange: the web endpoints and the calls
// between local processes use them. The proxy comes from the environment as for every
// outgoing connection of the program (net/proxy_env.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlune {

struct HttpResponse {
  long statusCode = 0;
  std::string status;  // code and reason as the status line gives them, e.g. "404 Not Found"
  std::string body;
};

// Answers larger than this are refused, so a misbehaving server cannot exhaust memory.
inline constexpr std::size_t kMaxHttpBodyBytes = 8 * 1024 * 1024;

// What a call between local processes adds to a request: header lines ("Name: value", the
// owner's secret), a stop request that ends the transfer with an error, and the Unix-domain
// socket the request goes through instead of the URL's host (never through a proxy).
struct HttpRequestExtras {
  std::vector<std::string> headers;
  std::stop_token stop;
  std::string unixSocket;
};

// Follows up to 10 redirects (http and https only; none when extra headers are sent). A
// transport failure is an error that names the URL; any status code is a response. A
// timeout of zero waits without limit.
Result<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout,
                             const HttpRequestExtras& extras = {});
// Where httpGetInto streams a body: write() gets each piece of a response whose status is
// below 300 (error pages are dropped) and returns false to end the transfer, whose error is
// then failure(); progress() (optional) hears bytes received and the announced total (0
// when the server announced none), from the transfer's own thread.
struct DownloadSink {
  std::function<bool(std::string_view)> write;
  std::function<std::string()> failure;
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// A GET whose body goes to the sink instead of memory, without the size limit; the
// response carries the status and an empty body.
Result<HttpResponse> httpGetInto(const std::string& url, std::chrono::milliseconds timeout,
                                 const DownloadSink& sink);
// A POST of `body` (sent with `contentType` when the body is not empty); redirects are
// not followed, so the body never goes anywhere but the named address.
Result<HttpResponse> httpPost(const std::string& url, const std::string& body,
                              const std::string& contentType, std::chrono::milliseconds timeout,
                              const HttpRequestExtras& extras = {});

}  // namespace parlune
