// A widget whose own injection fails (the desktop may refuse synthetic input from the
// user's session) hands the event to the process that owns the session, over that
// process's loopback control server.

#include <curl/curl.h>

#include "app/app.h"
#include "core/go_format.h"
#include "session/remote_input_message.h"

namespace parlune {
namespace {

// The whole exchange, connection included: input that arrives late is worse than lost.
constexpr long kForwardTimeoutMs = 500;

// Keeps the status line of the final response ("HTTP/1.1 500 Internal Server Error").
size_t keepStatusLine(char* data, size_t size, size_t count, void* target) {
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) *static_cast<std::string*>(target) = std::string(line);
  return size * count;
}

size_t discardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

// The status as HTTP clients show it: the code and its reason phrase.
std::string statusText(const std::string& statusLine) {
  std::string status = statusLine.substr(std::min(statusLine.find(' '), statusLine.size()));
  status.erase(0, status.find_first_not_of(' '));
  while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.pop_back();
  return status;
}

}  // namespace

Status App::forwardInputToService(const RemoteInputMessage& message) {
  std::string base;
  {
    std::lock_guard lock(mu);
    base = widgetControlURL;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return Error("widget control endpoint yok");
  const std::string url = base + "/service/inject-input";
  const std::string body = Json(message).dump(-1, ' ', false, Json::error_handler_t::replace);

  CURL* curl = curl_easy_init();
  if (!curl) return Error("service input forwarding failed: no HTTP client");
  std::string statusLine;
  char curlError[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kForwardTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepStatusLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &statusLine);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (code != CURLE_OK) {
    return Error(goFormat("Post %q: %s", url, curlError[0] ? curlError : curl_easy_strerror(code)));
  }
  if (status < 300) return Status::success();
  return Error(goFormat("service input forwarding failed: %s", statusText(statusLine)));
}

}  // namespace parlune
