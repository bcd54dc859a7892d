#include "support/ws_test_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace parlune::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// One accepted connection; all its work runs on the server's I/O thread.
class Session {
 public:
  virtual ~Session() = default;
  virtual void send(bool text, std::string data) = 0;
  virtual void ping() = 0;
  virtual void drop() = 0;
  virtual bool open() const = 0;
  // After the I/O thread has ended: frees the stream and what it still holds.
  virtual void release() = 0;
};

}  // namespace

// The records are shared between threads under mu, while sessions and their open flags belong to
// the I/O thread and have no lock. The destructor touches sessions directly only after joining
// that thread.
struct WebSocketTestServer::State {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<ssl::context> tls;
  std::jthread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::string> greeting;               // guarded by mu
  bool closeDuringHandshake = false;               // guarded by mu
  std::vector<Handshake> handshakes;               // guarded by mu
  std::size_t tcpConnections = 0;                  // guarded by mu
  std::vector<Received> received;                  // guarded by mu
  std::size_t pongs = 0;                           // guarded by mu
  std::vector<std::shared_ptr<Session>> sessions;  // I/O thread only

  void notify() { changed.notify_all(); }

  // The predicate runs with mu held, so it must read the fields directly and not call a method
  // that locks mu again. A condition that already holds returns true at once, even with a zero
  // timeout.
  template <class Predicate>
  bool waitUntil(std::chrono::milliseconds timeout, Predicate done) const {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, done);
  }

  void accept();
  std::size_t openCount();
};

namespace {

// NextLayer is a plain TCP stream or a TLS stream over one. Each pending operation's handler
// captures a shared pointer to the session, which keeps the buffers it uses alive until it
// completes.
template <class NextLayer>
class WebSocketSession final : public Session,
                               public std::enable_shared_from_this<WebSocketSession<NextLayer>> {
 public:
  template <class... Args>
  WebSocketSession(WebSocketTestServer::State* server, Args&&... args) : server_(server) {
    ws_.emplace(std::forward<Args>(args)...);
  }

  // For TLS the handshake comes first; then the upgrade request is read and recorded.
  void start() {
    // shared_from_this needs an owning shared_ptr, so this cannot run in the constructor; accept()
    // calls start() once make_shared has returned.
    auto self = this->shared_from_this();
    if constexpr (std::is_same_v<NextLayer, beast::ssl_stream<beast::tcp_stream>>) {
      ws_->next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        // After a failed TLS handshake the session just stays closed: its TCP connection was
        // counted, but no upgrade request is recorded.
        if (!ec) self->readRequest();
      });
    } else {
      readRequest();
    }
  }

  void send(bool text, std::string data) override {
    if (!open_) return;
    outbox_.push_back({text, std::move(data)});
    // Beast allows only one write at a time. The message being written stays at the front of the
    // queue, so a size of 1 means nothing was in flight. With two quick sends, the first starts
    // writing and the second, at size 2, waits for the first one's completion handler.
    if (outbox_.size() == 1) writeNext();
  }

  void ping() override {
    if (open_) ws_->async_ping({}, [self = this->shared_from_this()](beast::error_code) {});
  }

  // Cuts the TCP connection without a WebSocket close frame, as a lost network would. Pending
  // operations then complete with an error, which ends their handler chains.
  void drop() override {
    open_ = false;
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).close();
  }

  bool open() const override { return open_; }

  void release() override { ws_.reset(); }

 private:
  void readRequest() {
    auto self = this->shared_from_this();
    // The request is read here rather than by the WebSocket stream, so its target and headers can
    // be recorded and the connection cut before any reply is sent.
    http::async_read(ws_->next_layer(), buffer_, request_,
                     [self](beast::error_code ec, std::size_t) {
                       if (ec) return;
                       self->onRequest();
                     });
  }

  void onRequest() {
    WebSocketTestServer::Handshake handshake;
    handshake.target = std::string(request_.target());
    for (const auto& field : request_) {
      handshake.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    std::vector<std::string> greeting;
    bool closeNow = false;
    {
      std::lock_guard lock(server_->mu);
      // Recorded before the decision to close, so a connection that is cut during the handshake
      // still counts in waitForHandshakes.
      server_->handshakes.push_back(std::move(handshake));
      greeting = server_->greeting;
      closeNow = server_->closeDuringHandshake;
    }
    server_->notify();
    if (closeNow) {
      drop();
      return;
    }
    // The stream keeps the callback: it must not keep the session alive in turn.
    ws_->control_callback([server = server_](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      {
        std::lock_guard lock(server->mu);
        ++server->pongs;
      }
      server->notify();
    });
    auto self = this->shared_from_this();
    // The request has already been taken off the wire, so it is handed over here instead of being
    // read again.
    ws_->async_accept(request_, [self, greeting](beast::error_code ec) {
      if (ec) return;
      // Must be set before the greeting goes out, because send() discards messages while the
      // session is not open.
      self->open_ = true;
      self->server_->notify();
      for (const auto& text : greeting) self->send(true, text);
      self->readNext();
    });
  }

  void readNext() {
    auto self = this->shared_from_this();
    // Completes once per whole message. Beast also handles control frames during a read, so pongs
    // are noticed only while one is pending; this is why every successful read starts the next.
    ws_->async_read(inbox_, [self](beast::error_code ec, std::size_t) {
      if (ec) {
        self->open_ = false;
        self->server_->notify();
        return;
      }
      {
        std::lock_guard lock(self->server_->mu);
        self->server_->received.push_back(
            {self->ws_->got_text(), beast::buffers_to_string(self->inbox_.data())});
      }
      // The buffer appends, so without this a message "a" followed by "b" would be recorded as "a"
      // and then "ab".
      self->inbox_.consume(self->inbox_.size());
      self->server_->notify();
      self->readNext();
    });
  }

  void writeNext() {
    auto self = this->shared_from_this();
    // The frame type is a setting of the stream, so it is set anew for each message: true for
    // text, false for binary.
    ws_->text(outbox_.front().first);
    ws_->async_write(net::buffer(outbox_.front().second),
                     [self](beast::error_code ec, std::size_t) {
                       // Removed only now, because the write used the string's memory in place.
                       self->outbox_.pop_front();
                       if (ec) {
                         self->outbox_.clear();
                         return;
                       }
                       if (!self->outbox_.empty()) self->writeNext();
                     });
  }

  WebSocketTestServer::State* server_;  // outlives every session
  // Reset by release(): pending operations Beast saved inside the stream hold the session.
  std::optional<websocket::stream<NextLayer>> ws_;
  beast::flat_buffer buffer_;
  beast::flat_buffer inbox_;
  http::request<http::string_body> request_;
  std::deque<std::pair<bool, std::string>> outbox_;
  bool open_ = false;
};

// Runs a function on the I/O thread and waits for its answer.
template <class F>
auto onIOThread(net::io_context& ioc, F f) -> decltype(f()) {
  // The task can live on this stack frame because get() blocks until it has run. Calling this from
  // the I/O thread would deadlock, since that thread would wait for itself. An exception thrown by
  // the function reaches the caller through the future.
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto result = task.get_future();
  net::post(ioc, [&task] { task(); });
  return result.get();
}

}  // namespace

// Accepts one connection and then queues the next accept. Closing the acceptor delivers an error,
// which ends the chain.
void WebSocketTestServer::State::accept() {
  acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(self->mu);
      ++self->tcpConnections;
    }
    self->notify();
    std::shared_ptr<Session> session;
    if (self->tls) {
      auto tlsSession = std::make_shared<WebSocketSession<beast::ssl_stream<beast::tcp_stream>>>(
          self, beast::tcp_stream(std::move(socket)), *self->tls);
      tlsSession->start();
      session = tlsSession;
    } else {
      auto plain = std::make_shared<WebSocketSession<beast::tcp_stream>>(
          self, beast::tcp_stream(std::move(socket)));
      plain->start();
      session = plain;
    }
    // Sessions stay in the list after they close, in order of arrival; users of the list check
    // open() to skip the dead ones.
    self->sessions.push_back(std::move(session));
    self->accept();
  });
}

std::size_t WebSocketTestServer::State::openCount() {
  std::size_t open = 0;
  for (const auto& s : sessions) open += s->open() ? 1 : 0;
  return open;
}

// Compares names exactly, including case as the client sent it. The first of several equal names
// wins, and a missing header gives the same empty string as an empty one; hasHeader tells these
// apart.
std::string WebSocketTestServer::Handshake::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

bool WebSocketTestServer::Handshake::hasHeader(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return true;
  }
  return false;
}

WebSocketTestServer::WebSocketTestServer(Options options) : state_(std::make_shared<State>()) {
  if (!options.certificateFile.empty()) {
    state_->tls.emplace(ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(options.certificateFile);
    state_->tls->use_private_key_file(options.privateKeyFile, ssl::context::pem);
  }
  state_->greeting = std::move(options.greeting);
  // Port 0 lets the system pick a free port, which is read back once the acceptor is bound.
  const tcp::endpoint local(net::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(local.protocol());
  state_->acceptor.set_option(net::socket_base::reuse_address(true));
  state_->acceptor.bind(local);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  // Must come before the thread starts: run() returns as soon as there is no work, and this
  // pending accept is what keeps it going.
  state_->accept();
  state_->thread = std::jthread([state = state_] { state->ioc.run(); });
}

WebSocketTestServer::~WebSocketTestServer() {
  onIOThread(state_->ioc, [this] {
    beast::error_code ignored;
    state_->acceptor.close(ignored);
    // Drops every session, not just open ones, since one still in its handshake would also keep
    // the I/O thread busy.
    for (auto& s : state_->sessions) s->drop();
    return 0;
  });
  // With the acceptor closed and every socket shut, the I/O thread runs out of work.
  state_->thread.join();
  for (auto& s : state_->sessions) s->release();
  state_->sessions.clear();
}

std::string WebSocketTestServer::url(const std::string& host, const std::string& path) const {
  return std::string(state_->tls ? "wss://" : "ws://") + host + ":" + std::to_string(port_) + path;
}

// Applies to connections whose upgrade request arrives later; those already open get nothing.
void WebSocketTestServer::setGreeting(std::vector<std::string> greeting) {
  std::lock_guard lock(state_->mu);
  state_->greeting = std::move(greeting);
}

void WebSocketTestServer::setCloseDuringHandshake(bool enabled) {
  std::lock_guard lock(state_->mu);
  state_->closeDuringHandshake = enabled;
}

std::vector<WebSocketTestServer::Handshake> WebSocketTestServer::handshakes() const {
  std::lock_guard lock(state_->mu);
  return state_->handshakes;
}

// Counts from the server's start and is never reset, so waiting for a reconnect after one
// handshake means asking for 2.
bool WebSocketTestServer::waitForHandshakes(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  return state_->waitUntil(timeout, [&] { return state_->handshakes.size() >= count; });
}

std::size_t WebSocketTestServer::tcpConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->tcpConnections;
}

bool WebSocketTestServer::waitForTcpConnections(std::size_t count,
                                                std::chrono::milliseconds timeout) const {
  return state_->waitUntil(timeout, [&] { return state_->tcpConnections >= count; });
}

std::size_t WebSocketTestServer::openConnections() const {
  return onIOThread(state_->ioc, [this] { return state_->openCount(); });
}

// Polls every 10 ms because the open flags live on the I/O thread, out of reach of the condition
// variable's predicate. Unlike the other waits it needs the exact count, so it can also wait for
// connections to go away, with a count of 0.
bool WebSocketTestServer::waitForOpenConnections(std::size_t count,
                                                 std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (openConnections() != count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Goes to the newest open connection, so after a reconnect the new one gets it. True means the
// message was queued, not that the client received it; false means no connection was open.
bool WebSocketTestServer::sendText(const std::string& text) {
  return onIOThread(state_->ioc, [this, text] {
    for (auto it = state_->sessions.rbegin(); it != state_->sessions.rend(); ++it) {
      if ((*it)->open()) {
        (*it)->send(true, text);
        return true;
      }
    }
    return false;
  });
}

bool WebSocketTestServer::sendBinary(const std::string& bytes) {
  return onIOThread(state_->ioc, [this, bytes] {
    for (auto it = state_->sessions.rbegin(); it != state_->sessions.rend(); ++it) {
      if ((*it)->open()) {
        (*it)->send(false, bytes);
        return true;
      }
    }
    return false;
  });
}

// The client's answer shows up later as an increase in pongs().
bool WebSocketTestServer::sendPing() {
  return onIOThread(state_->ioc, [this] {
    for (auto it = state_->sessions.rbegin(); it != state_->sessions.rend(); ++it) {
      if ((*it)->open()) {
        (*it)->ping();
        return true;
      }
    }
    return false;
  });
}

// Leaves connections still in their handshake alone and keeps listening, so clients can reconnect
// at once.
void WebSocketTestServer::dropConnections() {
  onIOThread(state_->ioc, [this] {
    for (auto& s : state_->sessions) {
      if (s->open()) s->drop();
    }
    return 0;
  });
}

std::vector<WebSocketTestServer::Received> WebSocketTestServer::received() const {
  std::lock_guard lock(state_->mu);
  return state_->received;
}

bool WebSocketTestServer::waitForReceived(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  return state_->waitUntil(timeout, [&] { return state_->received.size() >= count; });
}

std::size_t WebSocketTestServer::pongs() const {
  std::lock_guard lock(state_->mu);
  return state_->pongs;
}

}  // namespace parlune::testing
