#include "local/control_server.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "bridge/request_guard.h"
#include "core/logging.h"
#include "local/control_access.h"
#include "local/control_routes.h"
#include "local/runtime_coordination.h"
#include "local/widget_client.h"

namespace parlune {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The largest body a route takes: an offer with its SDP is a few kilobytes.
constexpr std::uint64_t kMaxBodyBytes = 1024 * 1024;

std::string headerText(const http::request<http::string_body>& request, std::string_view name) {
  const auto found = request.find(beast::string_view(name.data(), name.size()));
  if (found == request.end()) return "";
  return std::string(found->value());
}

}  // namespace

struct ControlServer::Impl {
  Impl(App& a, std::string s) : app(a), secret(std::move(s)) {}

  App& app;
  const std::string secret;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::unique_ptr<ControlAccessPolicy> policy;  // set once, before serving
  std::jthread acceptThread;

  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu;
  std::list<Connection> connections;  // guarded by mu
  bool closing = false;               // guarded by mu

  void acceptLoop();
  void serve(tcp::socket& socket);
  void reapFinished();
};

void ControlServer::Impl::reapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mu);
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done->load()) {
        finished.splice(finished.end(), connections, it++);
      } else {
        ++it;
      }
    }
  }
  for (Connection& connection : finished) connection.thread.join();
}

void ControlServer::Impl::acceptLoop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(ioc);
    beast::error_code ec;
    acceptor.accept(*socket, ec);
    reapFinished();
    std::lock_guard lock(mu);
    if (closing) return;
    if (ec) {
      if (ec == net::error::connection_aborted || ec == net::error::interrupted) continue;
      logLine("widget control server stopped:", ec.message());
      return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections.push_back(Connection{socket, std::thread([this, socket, done] {
                                       serve(*socket);
                                       done->store(true);
                                     }),
                                     done});
  }
}

void ControlServer::Impl::serve(tcp::socket& socket) {
  beast::error_code ec;
  const std::uint16_t peerPort = socket.remote_endpoint(ec).port();
  if (ec) return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    const http::request<http::string_body>& request = parser.get();

    const std::string host = headerText(request, "Host");
    const std::string secretHeader = headerText(request, kControlSecretHeader);
    const ControlRequestOrigin origin{host, request.find(http::field::origin) != request.end(),
                                      secretHeader, peerPort};
    ControlRouteAnswer answer;
    if (!policy->allows(origin)) {
      answer = ControlRouteAnswer{403, "text/plain; charset=utf-8", "forbidden\n"};
    } else {
      answer = handleControlRoute(
          app, ControlRouteRequest{std::string(request.method_string()),
                                   std::string(request.target()), request.body()});
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                               request.version()};
    if (!answer.contentType.empty()) {
      response.set(http::field::content_type, answer.contentType);
      response.set("X-Content-Type-Options", "nosniff");
    }
    response.body() = std::move(answer.body);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !response.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ControlServer::~ControlServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
  }
  // Shutting a socket down wakes the thread blocked on it (closing alone would not).
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  // No connection is added after the accept loop has ended.
  std::list<Impl::Connection> connections;
  {
    std::lock_guard lock(impl_->mu);
    connections.swap(impl_->connections);
  }
  for (auto& connection : connections) {
    ::shutdown(connection.socket->native_handle(), SHUT_RDWR);
  }
  for (auto& connection : connections) connection.thread.join();
}

Result<std::shared_ptr<ControlServer>> ControlServer::start(App& app) {
  std::string secret = newBridgeToken();
  if (secret.empty()) return Error("control server: no random source for its secret");
  auto impl = std::make_unique<Impl>(app, std::move(secret));
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error("listen tcp 127.0.0.1:0: " + ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return Error("listen tcp 127.0.0.1:0: " + ec.message());
  impl->policy = std::make_unique<ControlAccessPolicy>(impl->port, impl->secret);
  Impl* raw = impl.get();
  impl->acceptThread = std::jthread([raw] { raw->acceptLoop(); });
  return std::shared_ptr<ControlServer>(new ControlServer(std::move(impl)));
}

std::uint16_t ControlServer::port() const {
  return impl_->port;
}

std::string ControlServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

const std::string& ControlServer::secret() const {
  return impl_->secret;
}

Status App::startWidgetControlServer() {
  {
    std::lock_guard lock(mu);
    if (widgetServer && !widgetControlURL.empty()) return Status::success();
  }
  auto server = ControlServer::start(*this);
  if (!server.ok()) return Error(server.error());
  {
    std::lock_guard lock(mu);
    widgetServer = server.value();
    widgetControlURL = server.value()->url();
  }
  // The record is how the other owner process finds this server; without it the server
  // still serves the processes this one starts.
  if (Status published = publishLocalRuntimeRecord(); !published.ok()) {
    logLine("runtime registration failed:", published.error());
  }
  return Status::success();
}

}  // namespace parlune
