#pragma once
// The one way a process of this program talks to its owner's control server (the desktop
// program's or the service's): HTTP over the owner's Unix-domain socket, where the owner
// learns the caller's user from the kernel (SO_PEERCRED). A process the owner started
// also presents the owner's secret, handed over through its environment, which only that
// process and root can read. Widgets, trays, the update window and the desktop's hand-off
// with the service all go through here.

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

// The environment variable through which an owner hands its control-server secret to the
// processes it starts, and the request header that carries it back.
inline constexpr const char* kControlSecretEnv = "PARLUNE_CONTROL_SECRET";
inline constexpr const char* kControlSecretHeader = "X-Parlune-Control-Secret";

// The header that proves this process was started by its owner, when the owner handed it
// a secret; empty otherwise. Every request to the owner's control server sends it.
std::vector<std::string> controlSecretHeaders();

struct ControlAnswer {
  long statusCode = 0;
  std::string status;  // "400 Bad Request"
  std::string body;
};

// One request to the control server listening on controlSocket (a path): method "GET" or
// "POST", route the path and query ("/widget/ice?peerId=AB12"), a body sent as JSON when
// not empty, a limit on the whole exchange (zero waits without limit) and a stop request
// that ends the wait. A transport failure is an error ("widget control endpoint yok"
// without a socket); any status is an answer.
Result<ControlAnswer> ownerRequest(const std::string& controlSocket, const std::string& method,
                                   const std::string& route, const std::string& body = {},
                                   std::chrono::milliseconds timeout = {},
                                   std::stop_token stop = {});

}  // namespace parlune
