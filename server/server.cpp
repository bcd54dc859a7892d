/*
 * Sets the server up, accepts connections and takes everything down again. open() fills the
 * members in dependency order: limits, web endpoints, TLS and bus first, then the context built
 * from them, and the port last, so an earlier failure leaves nothing listening. run() needs a
 * successful open(), because accept() and beginShutdown() dereference the limiter and the context.
 * The accept handler keeps itself going, directly or through a timer, until the acceptor is
 * closed. Shutdown ends by stopping the io_context, which lets the network threads return and be
 * joined.
 */
#include "server.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <filesystem>
#include <thread>

#include "http_session.h"
#include "server_log.h"

namespace parlune::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kShutdownGrace = 5s;

std::string endpointText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

Server::Server(ServerConfig config)
    : config_(std::move(config)), acceptor_(io_) {}

// Covers an open() that failed after making the bus; after a normal run() this is a second stop().
Server::~Server() {
  if (bus_) bus_->stop();
}

Status Server::open() {
  const DescriptorLimit descriptors = raiseDescriptorLimit();
  const unsigned maxConnections =
      connectionLimitFor(config_.maxConnections, descriptors.now, kReservedDescriptors);
  limiter_.emplace(config_.maxConnectionsPerAddress, maxConnections);
  logLine("descriptor limit " + std::to_string(descriptors.now) +
          (descriptors.now != descriptors.before ? " (raised from " + std::to_string(descriptors.before) + ")" : "") +
          ", at most " + std::to_string(maxConnections) + " connections");
  hub_.setTargetLimits(config_.maxTargetMessagesPerSecond, config_.maxTargetBytesPerSecond);

  auto web = WebEndpoints::create(config_);
  if (!web) return Error(web.error());
  web_.emplace(std::move(*web));
  if (!config_.installerDir.empty() && !std::filesystem::is_directory(config_.installerDir)) {
    return Error("installer folder \"" + config_.installerDir + "\" is not a folder");
  }

  // The command line accepts a certificate and a key only together, so testing one is enough.
  // Without them tls_ stays empty and the context gets a null pointer.
  if (!config_.tlsCertFile.empty()) {
    tls_.emplace(net::ssl::context::tls_server);
    tls_->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                      net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                      net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    boost::system::error_code ec;
    tls_->use_certificate_chain_file(config_.tlsCertFile, ec);
    if (ec) return Error("TLS certificate \"" + config_.tlsCertFile + "\": " + ec.message());
    // Loaded after the certificate, so OpenSSL can also report here a key that does not belong to
    // it.
    tls_->use_private_key_file(config_.tlsKeyFile, net::ssl::context::pem, ec);
    if (ec) return Error("TLS key \"" + config_.tlsKeyFile + "\": " + ec.message());
  }

  if (!config_.redisUrl.empty()) {
    auto address = parseRedisUrl(config_.redisUrl);
    if (!address) return Error(address.error());
    bus_ = std::make_unique<RedisBus>(*address, config_.redisPrefix, config_.presenceTtl, hub_);
    hub_.setBus(bus_.get());
    if (Status status = bus_->start(); !status) return status;
  }

  context_ = std::unique_ptr<ServerContext>(
      new ServerContext{config_, hub_, *web_, *limiter_, tls_ ? &*tls_ : nullptr});

  boost::system::error_code ec;
  const auto address = net::ip::make_address(config_.listenHost, ec);
  if (ec) return Error("cannot listen on \"" + config_.listenHost + "\": not an IP address");
  const tcp::endpoint endpoint(address, config_.listenPort);
  acceptor_.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before succeeded, so ec still holds the first failure at the
  // end. The option must precede bind() to let a restarted server take a port whose old
  // connections linger.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error("cannot listen on " + endpointText(endpoint) + ": " + ec.message());
  // Asks the acceptor rather than the configuration, since port 0 is replaced by a real one at
  // bind().
  logLine("listening on " + endpointText(acceptor_.local_endpoint()) + (tls_ ? " (TLS)" : "") +
          (bus_ ? ", sharing codes through Redis as instance " + bus_->instanceID() : ""));
  return {};
}

void Server::accept() {
  // The strand keeps one connection's handlers from running at the same time, although several
  // threads run io_.
  acceptor_.async_accept(net::make_strand(io_), [this](boost::system::error_code ec, ConnectionSocket socket) {
    // Closing the acceptor completes the pending accept with an error. Without this return the
    // handler would log it and retry for ever; a retry timer that fires after the close ends here
    // too.
    if (!acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors: the connection waiting in the backlog is turned away with the
      // spare one, and accepting goes on at once.
      if (ec == boost::system::errc::too_many_files_open ||
          ec == boost::system::errc::too_many_files_open_in_system) {
        switch (spare_.turnAwayOne(acceptor_.native_handle())) {
          case SpareDescriptor::TurnAway::Done:
            logLine("refuse: out of descriptors (" + ec.message() + ")");
            return accept();
          case SpareDescriptor::TurnAway::NoneWaiting: {
            // Nothing to refuse: every descriptor is held (by a flood that now sits idle).
            // Look again shortly, without a log line: ten of them a second for as long as
            // the connections are held would let an idle flood fill the log.
            auto timer = std::make_shared<net::steady_timer>(io_, 100ms);
            // The handler holds the timer, which would otherwise be destroyed, and its wait
            // cancelled, on return.
            timer->async_wait([this, timer](boost::system::error_code) { accept(); });
            return;
          }
          case SpareDescriptor::TurnAway::Failed:
            break;
        }
      }
      // Anything else: pause briefly instead of spinning.
      logLine("accept failed: " + ec.message());
      auto timer = std::make_shared<net::steady_timer>(io_, 100ms);
      timer->async_wait([this, timer](boost::system::error_code) { accept(); });
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto remote = socket.remote_endpoint(ignored);
    // Keyed by address without port, so all connections from one host share a count. The session
    // takes the slot over, and is started whatever acquire() answered.
    AddressLimiter::Slot slot = limiter_->acquire(remote.address().to_string());
    startHttpSession(*context_, std::move(socket), std::move(slot), endpointText(remote));
    accept();
  });
}

void Server::beginShutdown() {
  logLine("shutting down");
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  context_->shuttingDown = true;
  hub_.dismissAll("server shutting down");
  // Wait for the close handshakes, but not for ever.
  auto timer = std::make_shared<net::steady_timer>(io_);
  const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [this, timer, deadline, poll] {
    if (context_->openWebSockets == 0 || std::chrono::steady_clock::now() >= deadline) {
      // Must come before the reset below, which destroys this running lambda and its captures.
      io_.stop();
      *poll = nullptr;  // breaks the cycle
      return;
    }
    timer->expires_after(50ms);
    timer->async_wait([poll](boost::system::error_code) {
      if (*poll) (*poll)();
    });
  };
  (*poll)();
}

void Server::run() {
  net::signal_set signals(io_, SIGINT, SIGTERM);
  // The wait is armed once, so a second signal during the grace period does not shorten it.
  signals.async_wait([this](boost::system::error_code ec, int) {
    if (!ec) beginShutdown();
  });
  // Queued before any thread enters io_.run(), which returns at once when there is no work.
  accept();
  // hardware_concurrency() may return 0, hence the floor of one. The calling thread counts too: 4
  // threads means 3 workers.
  unsigned threads = config_.threads ? config_.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& worker : workers) worker.join();
  // Stopped after the joins, when no network handler can still be running.
  if (bus_) bus_->stop();
  logLine("stopped");
}

}  // namespace parlune::server
