#pragma once
// What every connection of one server shares. Owned by the server and outliving every
// connection (the network threads are joined before it goes).

#include <atomic>
#include <boost/asio/ssl/context.hpp>

#include "connection_limits.h"
#include "server_config.h"
#include "signaling_hub.h"
#include "web_endpoints.h"

namespace parlune::server {

struct ServerContext {
  const ServerConfig& config;
  SignalingHub& hub;
  const WebEndpoints& web;
  AddressLimiter& limiter;
  boost::asio::ssl::context* tls = nullptr;  // set when the port speaks TLS
  std::atomic<bool> shuttingDown{false};
  std::atomic<std::size_t> openWebSockets{0};
};

}  // namespace parlune::server
