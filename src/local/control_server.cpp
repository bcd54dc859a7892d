#include "local/control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "bridge/request_guard.h"
#include "core/logging.h"
#include "core/private_folder.h"
#include "local/control_access.h"
#include "local/control_routes.h"
#include "local/owner_link.h"
#include "local/runtime_coordination.h"
#include "platform/local_socket.h"

namespace parlune {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// The largest body a route takes: an offer with its SDP is a few kilobytes.
constexpr std::uint64_t kMaxBodyBytes = 1024 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
// How often the accept loop looks at overdue connections and a stop request.
constexpr int kPollIntervalMs = 200;
// Out of descriptors: the pause before accepting again grows up to this.
constexpr auto kLongestAcceptPause = std::chrono::milliseconds(1000);

std::string headerText(const http::request<http::string_body>& request, std::string_view name) {
  const auto found = request.find(beast::string_view(name.data(), name.size()));
  if (found == request.end()) return "";
  return std::string(found->value());
}

std::string defaultSocketPath(const std::string& folder) {
  // Several servers may run in one process (tests) and in one folder (root's programs).
  static std::atomic<int> counter{0};
  return folder + "/control-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
         ".sock";
}

bool outOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

struct ControlServer::Impl {
  Impl(App& a, std::string s, ControlServerLimits l)
      : app(a), secret(s), limits(l), policy(std::move(s)) {}

  App& app;
  const std::string secret;
  const ControlServerLimits limits;
  ControlAccessPolicy policy;  // set up before serving, read-only afterwards
  std::string path;
  int listenFd = -1;
  net::io_context ioc;  // only for the connections' socket objects; never run
  std::jthread acceptThread;

  // A connection's descriptor stays open until the accept loop reaps it, so that cutting
  // an overdue one off never hits a descriptor number already reused for something else.
  struct Connection {
    int fd = -1;
    bool stranger = false;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    // Until when the caller may take to send its request (Clock ticks; 0: not reading).
    std::shared_ptr<std::atomic<Clock::rep>> deadline;
  };
  std::mutex mu;
  std::list<Connection> connections;  // guarded by mu
  int strangers = 0;                  // guarded by mu

  void acceptLoop(std::stop_token stop);
  void admit(int fd);
  void serve(int fd, std::optional<PeerCredentials> caller, std::atomic<Clock::rep>& deadline);
  void reapFinished();
  void cutOverdue();
  void closeAll();
};

void ControlServer::Impl::reapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mu);
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done->load()) {
        if (it->stranger) --strangers;
        finished.splice(finished.end(), connections, it++);
      } else {
        ++it;
      }
    }
  }
  for (Connection& connection : finished) {
    connection.thread.join();
    ::close(connection.fd);
  }
}

void ControlServer::Impl::cutOverdue() {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  std::lock_guard lock(mu);
  for (Connection& connection : connections) {
    const Clock::rep deadline = connection.deadline->load();
    // Shutting the socket down wakes the thread blocked on it with an error.
    if (deadline != 0 && deadline < now) ::shutdown(connection.fd, SHUT_RDWR);
  }
}

void ControlServer::Impl::admit(int fd) {
  const std::optional<PeerCredentials> caller = peerCredentials(fd);
  const bool stranger = !caller || !policy.userAllowed(caller->uid);
  std::lock_guard lock(mu);
  const bool full = static_cast<int>(connections.size()) >= limits.maxConnections ||
                    (stranger && strangers >= limits.maxStrangerConnections);
  if (full) {
    ::close(fd);
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto deadline = std::make_shared<std::atomic<Clock::rep>>(0);
  if (stranger) ++strangers;
  connections.push_back(Connection{fd, stranger, std::thread([this, fd, caller, done, deadline] {
                                     serve(fd, caller, *deadline);
                                     done->store(true);
                                   }),
                                   done, deadline});
}

void ControlServer::Impl::acceptLoop(std::stop_token stop) {
  auto pause = std::chrono::milliseconds(50);
  bool pausedLogged = false;
  while (!stop.stop_requested()) {
    cutOverdue();
    reapFinished();
    pollfd listening{listenFd, POLLIN, 0};
    if (::poll(&listening, 1, kPollIntervalMs) <= 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN || error == ECONNABORTED || error == EPROTO) continue;
      // Out of descriptors (or another failure): the connection waits in the backlog
      // while the others finish; the server keeps serving once descriptors are free.
      if (!pausedLogged) {
        logLine("widget control server cannot accept, retrying:", std::strerror(error));
        pausedLogged = true;
      }
      std::this_thread::sleep_for(pause);
      if (outOfDescriptors(error)) pause = std::min(pause * 2, kLongestAcceptPause);
      continue;
    }
    if (pausedLogged) logLine("widget control server accepts again");
    pausedLogged = false;
    pause = std::chrono::milliseconds(50);
    admit(fd);
  }
}

void ControlServer::Impl::serve(int fd, std::optional<PeerCredentials> caller,
                                std::atomic<Clock::rep>& deadline) {
  const auto armDeadline = [&] {
    deadline.store((Clock::now() + limits.requestTimeout).time_since_epoch().count());
  };
  beast::error_code ec;
  net::local::stream_protocol::socket socket(ioc);
  socket.assign(net::local::stream_protocol(), fd, ec);
  if (ec) return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    parser.header_limit(kMaxHeaderBytes);
    armDeadline();
    http::read(socket, buffer, parser, ec);
    deadline.store(0);
    if (ec) break;
    const http::request<http::string_body>& request = parser.get();

    const std::string secretHeader = headerText(request, kControlSecretHeader);
    const ControlRequestOrigin origin{request.find(http::field::origin) != request.end(),
                                      secretHeader, caller};
    ControlRouteAnswer answer;
    if (!policy.allows(origin)) {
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
    armDeadline();
    http::write(socket, response, ec);
    deadline.store(0);
    if (ec || !response.keep_alive()) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  // The accept loop closes the descriptor when it reaps this connection.
  socket.release(ec);
}

void ControlServer::Impl::closeAll() {
  std::list<Connection> open;
  {
    std::lock_guard lock(mu);
    open.swap(connections);
    strangers = 0;
  }
  for (Connection& connection : open) ::shutdown(connection.fd, SHUT_RDWR);
  for (Connection& connection : open) {
    connection.thread.join();
    ::close(connection.fd);
  }
}

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ControlServer::~ControlServer() {
  impl_->acceptThread.request_stop();
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  // No connection is added after the accept loop has ended.
  impl_->closeAll();
  ::close(impl_->listenFd);
  ::unlink(impl_->path.c_str());
}

Result<std::shared_ptr<ControlServer>> ControlServer::start(App& app, std::string socketPath,
                                                            ControlServerLimits limits) {
  std::string secret = newBridgeToken();
  if (secret.empty()) return Error("control server: no random source for its secret");
  if (socketPath.empty()) {
    auto folder = ownRuntimeFolder();
    if (!folder.ok()) return Error("control server: " + folder.error());
    socketPath = defaultSocketPath(folder.value());
  }
  // Anyone who can reach the folder may connect; the kernel then names the caller's user
  // and the policy decides (the service's callers run as other users).
  auto listening = listenOnUnixSocket(socketPath, 0666, SOMAXCONN);
  if (!listening.ok()) return Error(listening.error());
  auto impl = std::make_unique<Impl>(app, std::move(secret), limits);
  impl->path = std::move(socketPath);
  impl->listenFd = listening.value();
  Impl* raw = impl.get();
  impl->acceptThread = std::jthread([raw](std::stop_token stop) { raw->acceptLoop(stop); });
  return std::shared_ptr<ControlServer>(new ControlServer(std::move(impl)));
}

const std::string& ControlServer::socketPath() const {
  return impl_->path;
}

const std::string& ControlServer::secret() const {
  return impl_->secret;
}

Status App::startWidgetControlServer() {
  {
    std::lock_guard lock(mu);
    if (widgetServer && !widgetControlSocket.empty()) return Status::success();
  }
  auto server = ControlServer::start(*this);
  if (!server.ok()) return Error(server.error());
  {
    std::lock_guard lock(mu);
    widgetServer = server.value();
    widgetControlSocket = server.value()->socketPath();
  }
  // The record is how the other owner process finds this server; without it the server
  // still serves the processes this one starts.
  if (Status published = publishLocalRuntimeRecord(); !published.ok()) {
    logLine("runtime registration failed:", published.error());
  }
  return Status::success();
}

}  // namespace parlune
