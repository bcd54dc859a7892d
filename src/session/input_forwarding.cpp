// A widget whose own injection fails (the desktop may refuse synthetic input from the
// user's session) hands the event to the process that owns the session, over that
// process's loopback control server.

#include "app/app.h"
#include "core/go_format.h"
#include "local/widget_client.h"
#include "net/http_get.h"
#include "session/remote_input_message.h"

namespace parlune {
namespace {

// The whole exchange, connection included: input that arrives late is worse than lost.
constexpr std::chrono::milliseconds kForwardTimeout{500};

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
  // The widget runs in the user's session, perhaps as a user the service would turn away
  // without the secret it was started with.
  auto answer = httpPost(url, body, "application/json", kForwardTimeout,
                         HttpRequestExtras{controlSecretHeaders(), {}});
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode < 300) return Status::success();
  return Error(goFormat("service input forwarding failed: %s", answer->status));
}

}  // namespace parlune
