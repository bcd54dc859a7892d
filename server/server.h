#pragma once
// The whole server: the listening port, the network threads, the hub with its optional Redis
// bus, the web endpoints; a graceful stop on SIGTERM and SIGINT.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <optional>

#include "core/result.h"
#include "connection_limits.h"
#include "descriptor_limit.h"
#include "redis_bus.h"
#include "server_config.h"
#include "server_context.h"
#include "signaling_hub.h"
#include "web_endpoints.h"

namespace parlune::server {

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();

  // Loads the configuration files, connects to Redis, opens the port. Errors are for the user.
  Status open();
  // Serves until SIGTERM or SIGINT, then closes every connection and releases the codes.
  void run();

 private:
  void accept();
  void beginShutdown();

  ServerConfig config_;
  SignalingHub hub_;
  std::optional<WebEndpoints> web_;
  std::optional<AddressLimiter> limiter_;  // made in open(), once the descriptor limit is known
  SpareDescriptor spare_;
  std::optional<boost::asio::ssl::context> tls_;
  std::unique_ptr<RedisBus> bus_;
  std::unique_ptr<ServerContext> context_;
  // Declared last: destroyed first, with every connection still pending in it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace parlune::server
