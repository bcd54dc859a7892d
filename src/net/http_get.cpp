/*
 * Carries out one blocking HTTP exchange per call on a new libcurl handle. The public functions
 * differ only in the Request they fill in; perform() then checks the URL, chooses the route, sets
 * the options, runs the transfer and turns its outcome into a Result. While it runs, curl calls
 * the static-style callbacks on the calling thread, and they share one Exchange on perform()'s
 * stack. A callback can only tell curl to stop, so it leaves the reason in that Exchange, where
 * perform() looks before it uses curl's own error.
 */
#include "net/http_get.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "core/text.h"
#include "net/proxy_env.h"
#include "net/url.h"

namespace parlune {
namespace {

// State of one transfer, shared by perform() and the callbacks. The response's statusCode is
// filled in only after the transfer, so the callbacks ask the handle for the code.
struct Exchange {
  HttpResponse response;
  bool tooLarge = false;
  // Borrowed from perform(), which owns the handle.
  CURL* curl = nullptr;
  const DownloadSink* sink = nullptr;  // streams a successful body instead of keeping it
  bool sinkFailed = false;
  std::stop_token stop;  // a stop request ends the transfer
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  if (exchange->sink) {
    long code = 0;
    curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &code);
    // An error page is not what the caller asked for: it is dropped, not streamed.
    if (code >= 300) return bytes;
    if (!exchange->sink->write(std::string_view(data, bytes))) {
      exchange->sinkFailed = true;
      // Any count other than the one offered makes curl end the transfer; the flag tells perform()
      // to report the sink's own error.
      return 0;
    }
    return bytes;
  }
  // Checked before appending, so the body never grows past the limit: exactly 8388608 bytes are
  // accepted, one more ends the transfer.
  if (exchange->response.body.size() + bytes > kMaxHttpBodyBytes) {
    exchange->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  exchange->response.body.append(data, bytes);
  return bytes;
}

// Keeps the last status line's code and reason (after redirects, the final one's).
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  // curl passes one header line per call, with its line ending, which the trim removes.
  const std::string line = trimSpace(std::string_view(data, size * count));
  if (startsWith(line, "HTTP/")) {
    const std::size_t space = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives "404 Not Found"; an HTTP/2 line has no reason and gives just
    // "200".
    exchange->response.status = space == std::string::npos ? "" : trimSpace(line.substr(space + 1));
    // A new status line begins a new response, so nothing collected for an earlier one may stay in
    // the body.
    exchange->response.body.clear();
  }
  return size * count;
}

// curl also calls this about once a second while no data moves, so a stop request is noticed even
// when the server is silent.
int onProgress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->stop.stop_requested()) return 1;  // curl ends with "Callback aborted"
  if (!exchange->sink) return 0;
  long code = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &code);
  // Before the first status line the code is still 0, which passes this test, so the sink can hear
  // a progress of 0 of 0 early on.
  if (code < 300 && exchange->sink->progress) {
    exchange->sink->progress(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
  }
  return 0;
}

// What one public function asks of perform(). The pointers are borrowed for the length of the
// call; a null body makes it a GET, and a body that is not empty needs a contentType.
struct Request {
  const char* method;  // as error texts name it: "Get" or "Post"
  const std::string* body = nullptr;
  const std::string* contentType = nullptr;
  const DownloadSink* sink = nullptr;
  const HttpRequestExtras* extras = nullptr;
};

// Loopback addresses are never reached through a proxy: a proxy elsewhere cannot reach
// this machine's own servers.
bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || startsWith(host, "127.") || host == "::1" || host == "[::1]";
}

Result<HttpResponse> perform(const Request& request, const std::string& url,
                             std::chrono::milliseconds timeout) {
  const std::string failurePrefix = std::string(request.method) + " \"" + url + "\": ";
  auto target = parseURL(url);
  if (!target.ok() || (target->scheme != "http" && target->scheme != "https")) {
    return Error(failurePrefix + "unsupported protocol scheme");
  }
  // Starts as a success without a proxy, which stays the answer for Unix sockets and loopback
  // hosts; only other targets consult the environment.
  Result<std::optional<ProxyChoice>> proxy = std::optional<ProxyChoice>();
  const bool viaUnixSocket = request.extras && !request.extras->unixSocket.empty();
  if (!viaUnixSocket && !isLoopbackHost(target->host)) proxy = proxyFor(target.value());
  if (!proxy.ok()) return Error(failurePrefix + proxy.error());

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error(failurePrefix + "cannot create an HTTP client");
  Exchange exchange;
  exchange.curl = curl.get();
  exchange.sink = request.sink;
  if (request.extras) exchange.stop = request.extras->stop;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (viaUnixSocket)
    curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, request.extras->unixSocket.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  const auto addHeader = [&headers](const std::string& line) {
    // curl_slist_append returns the list's head, so ownership goes out with release() and comes
    // back with reset(). The list must live until the transfer is over.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps this pointer and does not copy the body. The size is given separately, so zero
    // bytes inside the body do not cut it short.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // curl would otherwise announce a form body and wait for "100 Continue" on large ones.
    addHeader("Content-Type:" +
              (request.body->empty() ? std::string() : " " + *request.contentType));
    // A name with nothing after the colon removes the header curl would add. An empty body loses
    // its Content-Type above in the same way.
    addHeader("Expect:");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Extra headers may carry a secret, which must not follow a redirect anywhere else.
    const bool extraHeaders = request.extras && !request.extras->headers.empty();
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, extraHeaders ? 0L : 1L);
  }
  if (request.extras) {
    for (const std::string& line : request.extras->headers) addHeader(line);
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Keeps curl from using signals for its time-outs, which a program with several threads needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this limit on redirects, a server could choose the protocol of the next hop.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
  // curl leaves the progress callback off by default; it is switched on only for a sink or for a
  // token that can really be stopped.
  if (request.sink || exchange.stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);
  }
  // The same trust as the WebSocket's TLS: SSL_CERT_FILE and SSL_CERT_DIR replace the
  // system's store when set (libcurl itself reads neither).
  for (const auto& [variable, option] :
       {std::pair{"SSL_CERT_FILE", CURLOPT_CAINFO}, std::pair{"SSL_CERT_DIR", CURLOPT_CAPATH}}) {
    // An empty variable counts as unset and leaves curl's default in place.
    if (const char* value = std::getenv(variable); value && *value) {
      curl_easy_setopt(c, option, value);
    }
  }
  std::string proxyAddress;  // must outlive the transfer
  if (proxy->has_value()) {
    const ProxyChoice& choice = proxy->value();
    const bool v6 = choice.host.find(':') != std::string::npos;
    proxyAddress = "http://" + (v6 ? "[" + choice.host + "]" : choice.host) + ":" + choice.port;
    curl_easy_setopt(c, CURLOPT_PROXY, proxyAddress.c_str());
    if (choice.hasCredentials()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, choice.user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, choice.password.c_str());
    }
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, whatever curl would read itself
  }

  const CURLcode result = curl_easy_perform(c);
  // The flags come before curl's result, which for both of them would only say that writing
  // failed.
  if (exchange.tooLarge) return Error(failurePrefix + "response body too large");
  if (exchange.sinkFailed) return Error(request.sink->failure());
  if (result != CURLE_OK) {
    // The buffer holds the more detailed text when curl wrote one; otherwise the general text for
    // the code is used.
    return Error(failurePrefix +
                 (errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result))));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &exchange.response.statusCode);
  // A status line without any text after the version still gives callers something to show: the
  // number alone.
  if (exchange.response.status.empty()) {
    exchange.response.status = std::to_string(exchange.response.statusCode);
  }
  return std::move(exchange.response);
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout,
                             const HttpRequestExtras& extras) {
  return perform(Request{"Get", nullptr, nullptr, nullptr, &extras}, url, timeout);
}

// Passes no extras, so redirects are followed and there is no stop token; the time-out or a
// write() that returns false ends it early.
Result<HttpResponse> httpGetInto(const std::string& url, std::chrono::milliseconds timeout,
                                 const DownloadSink& sink) {
  return perform(Request{"Get", nullptr, nullptr, &sink}, url, timeout);
}

Result<HttpResponse> httpPost(const std::string& url, const std::string& body,
                              const std::string& contentType, std::chrono::milliseconds timeout,
                              const HttpRequestExtras& extras) {
  // Handing over addresses of the parameters works because perform() returns only when the
  // transfer has ended.
  return perform(Request{"Post", &body, &contentType, nullptr, &extras}, url, timeout);
}

}  // namespace parlune
