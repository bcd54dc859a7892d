#pragma once
// Hands an upgraded HTTP connection over to the WebSocket side of the signaling server.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "connection_limits.h"
#include "net_types.h"
#include "server_context.h"

namespace parlune::server {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Accepts the upgrade and runs the connection until it ends.
template <class Stream>
void startWebSocket(ServerContext& context, Stream&& stream, UpgradeRequest request,
                    AddressLimiter::Slot slot, std::string address);

// The install ID and claimed code of an upgrade request: the query keys install_id and id,
// else the headers X-Install-ID and X-Client-ID; both sanitised.
JoinRequest joinRequestOf(const UpgradeRequest& request);

}  // namespace parlune::server
