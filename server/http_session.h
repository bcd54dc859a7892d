#pragma once
// One accepted TCP connection: the TLS handshake when configured, then HTTP requests
// (the web endpoints) until it is upgraded to a WebSocket at /ws or closed.

#include <string>

#include "connection_limits.h"
#include "net_types.h"
#include "server_context.h"

namespace parlune::server {

void startHttpSession(ServerContext& context, ConnectionSocket socket,
                      AddressLimiter::Slot slot, std::string address);

}  // namespace parlune::server
