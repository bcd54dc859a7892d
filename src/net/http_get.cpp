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

struct Exchange {
  HttpResponse response;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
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
  const std::string line = trimSpace(std::string_view(data, size * count));
  if (startsWith(line, "HTTP/")) {
    const std::size_t space = line.find(' ');
    exchange->response.status = space == std::string::npos ? "" : trimSpace(line.substr(space + 1));
    exchange->response.body.clear();
  }
  return size * count;
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout) {
  const std::string failurePrefix = "Get \"" + url + "\": ";
  auto target = parseURL(url);
  if (!target.ok() || (target->scheme != "http" && target->scheme != "https")) {
    return Error(failurePrefix + "unsupported protocol scheme");
  }
  auto proxy = proxyFor(target.value());
  if (!proxy.ok()) return Error(failurePrefix + proxy.error());

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error(failurePrefix + "cannot create an HTTP client");
  Exchange exchange;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
  // The same trust as the WebSocket's TLS: SSL_CERT_FILE and SSL_CERT_DIR replace the
  // system's store when set (libcurl itself reads neither).
  for (const auto& [variable, option] :
       {std::pair{"SSL_CERT_FILE", CURLOPT_CAINFO}, std::pair{"SSL_CERT_DIR", CURLOPT_CAPATH}}) {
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
  if (exchange.tooLarge) return Error(failurePrefix + "response body too large");
  if (result != CURLE_OK) {
    return Error(failurePrefix +
                 (errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result))));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &exchange.response.statusCode);
  if (exchange.response.status.empty()) {
    exchange.response.status = std::to_string(exchange.response.statusCode);
  }
  return std::move(exchange.response);
}

}  // namespace parlune
