// A widget-mode process's requests to its owner's control server: signaling relays,
// actions, the owner's state, and the candidates the owner buffered for this widget.

#include "local/widget_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "core/json.h"
#include "core/text.h"
#include "identity/device_code.h"
#include "net/url.h"

namespace parlune {
namespace {

struct Exchange {
  ControlAnswer answer;
  std::stop_token stop;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->answer.body.append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string line = trimSpace(std::string_view(data, size * count));
  if (startsWith(line, "HTTP/")) {
    const std::size_t space = line.find(' ');
    exchange->answer.status = space == std::string::npos ? "" : trimSpace(line.substr(space + 1));
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

// The Go-style transport error: `Post "URL": reason`.
std::string requestFailure(const std::string& method, const std::string& url,
                           const std::string& reason) {
  std::string verb = toLowerASCII(method);
  if (!verb.empty()) verb[0] = static_cast<char>(verb[0] - 'a' + 'A');
  return verb + " \"" + url + "\": " + reason;
}

std::string signalBody(const std::string& kind, const std::string& peer,
                       const std::string& payload) {
  Json body = Json::object();
  body["type"] = kind;
  body["peerId"] = peer;
  if (!payload.empty()) body["payload"] = payload;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// POST a JSON body; a status of 300 or more fails with "<what> failed: <status line>".
Status postToOwner(App& app, const std::string& route, const std::string& body, const char* what) {
  auto base = controlBaseURL(app.currentWidgetControlURL());
  if (!base.ok()) return Error(base.error());
  auto answer = controlRequest("POST", base.value() + route, body);
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode >= 300) return Error(std::string(what) + " failed: " + answer->status);
  return Status::success();
}

}  // namespace

Result<ControlAnswer> controlRequest(const std::string& method, const std::string& url,
                                     const std::string& body, std::stop_token stop) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error(requestFailure(method, url, "cannot create an HTTP client"));
  Exchange exchange;
  exchange.stop = std::move(stop);
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // loopback: never through a proxy
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  struct curl_slist* headers = nullptr;
  if (!body.empty()) headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string secretHeader;
  if (const char* secret = std::getenv(kControlSecretEnv); secret && *secret) {
    secretHeader = std::string(kControlSecretHeader) + ": " + secret;
    headers = curl_slist_append(headers, secretHeader.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                         curl_slist_free_all);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const CURLcode result = curl_easy_perform(c);
  if (result != CURLE_OK) {
    return Error(requestFailure(
        method, url, errorText[0] ? std::string(errorText) : curl_easy_strerror(result)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &exchange.answer.statusCode);
  if (exchange.answer.status.empty())
    exchange.answer.status = std::to_string(exchange.answer.statusCode);
  return std::move(exchange.answer);
}

Result<std::string> controlBaseURL(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return Error("widget control endpoint yok");
  return url;
}

Result<WidgetIcePoll> pollWidgetIce(const std::string& baseURL, const std::string& peerID,
                                    std::stop_token stop) {
  auto base = controlBaseURL(baseURL);
  if (!base.ok()) return Error(base.error());
  auto answer = controlRequest(
      "GET", base.value() + "/widget/ice?peerId=" + queryEscape(sanitizeDeviceID(peerID)), "",
      std::move(stop));
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode >= 300) return Error("widget ice poll failed: " + answer->status);
  WidgetIcePoll poll;
  try {
    const Json json = Json::parse(answer->body);
    if (!json.is_object())
      return Error("json: cannot unmarshal " + std::string(json.type_name()) +
                   " into widgetICEPollResponse");
    if (const auto list = json.find("candidates"); list != json.end() && !list->is_null()) {
      if (!list->is_array()) return Error("json: cannot unmarshal candidates");
      for (const Json& candidate : *list) poll.candidates.push_back(candidate.dump());
    }
    if (const auto offer = json.find("offer"); offer != json.end() && offer->is_string()) {
      poll.offer = offer->get<std::string>();
    }
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  return poll;
}

std::string App::currentWidgetControlURL() {
  std::lock_guard lock(mu);
  return widgetControlURL;
}

Status App::postWidgetSignal(const std::string& kind, const std::string& peerID,
                             const std::string& payload) {
  return postToOwner(*this, "/widget/signaling",
                     signalBody(kind, sanitizeDeviceID(peerID), payload), "widget signaling");
}

Status App::postWidgetAction(const std::string& action, const std::string& peerID) {
  Json body = Json::object();
  body["action"] = action;
  if (const std::string peer = sanitizeDeviceID(peerID); !peer.empty()) body["peerId"] = peer;
  return postToOwner(*this, "/widget/action",
                     body.dump(-1, ' ', false, Json::error_handler_t::replace), "widget action");
}

Status App::WidgetAction(const std::string& action) {
  bool owned = false;
  {
    std::lock_guard lock(mu);
    owned = widgetMode && !widgetControlURL.empty();
  }
  if (!owned) return handleWidgetAction(action, "");
  return postWidgetAction(action, "");
}

Result<ConnectionState> App::GetWidgetParentState() {
  auto base = controlBaseURL(currentWidgetControlURL());
  if (!base.ok()) return Error(base.error());
  auto answer = controlRequest("GET", base.value() + "/widget/state", "");
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode >= 300) return Error("widget state failed: " + answer->status);
  try {
    const Json json = Json::parse(answer->body);
    if (!json.is_object()) return Error("json: cannot unmarshal into ConnectionState");
    return json.get<ConnectionState>();
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

Result<std::vector<std::string>> App::PollWidgetICE(const std::string& peerID) {
  bool owned = false;
  {
    std::lock_guard lock(mu);
    owned = widgetMode && !widgetControlURL.empty();
  }
  if (!owned) return takePendingServiceICE(peerID);
  auto poll = pollWidgetIce(currentWidgetControlURL(), peerID);
  if (!poll.ok()) return Error(poll.error());
  return std::move(poll->candidates);
}

}  // namespace parlune
