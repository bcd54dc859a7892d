// A widget whose own injection fails (the desktop may refuse synthetic input from the
// user's session) hands the event to the process that owns the session, over that
// process's control socket.

#include "app/app.h"
#include "core/go_format.h"
#include "local/owner_link.h"
#include "session/remote_input_message.h"

namespace parlune {
namespace {

// The whole exchange, connection included: input that arrives late is worse than lost.
constexpr std::chrono::milliseconds kForwardTimeout{500};

}  // namespace

Status App::forwardInputToService(const RemoteInputMessage& message) {
  std::string controlSocket;
  {
    std::lock_guard lock(mu);
    controlSocket = widgetControlSocket;
  }
  const std::string body = Json(message).dump(-1, ' ', false, Json::error_handler_t::replace);
  auto answer = ownerRequest(controlSocket, "POST", "/service/inject-input", body, kForwardTimeout);
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode < 300) return Status::success();
  return Error(goFormat("service input forwarding failed: %s", answer->status));
}

}  // namespace parlune
