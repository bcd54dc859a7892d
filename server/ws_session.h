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

// What an upgrade request claims: the device key (query key "key", else the header
// X-Device-Key: 64 hexadecimal digits of the raw Ed25519 public key) and the code (query key
// "id", else X-Client-ID, sanitised). A key in any other form counts as none.
struct UpgradeClaim {
  std::string publicKey;  // 32 raw bytes, or empty
  std::string claimedCode;
};
UpgradeClaim upgradeClaimOf(const UpgradeRequest& request);

}  // namespace parlune::server
