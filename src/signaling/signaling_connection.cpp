/*
 * Dials a WebSocket, directly or through an HTTP proxy and over TLS for wss, and then offers
 * blocking reads and writes on it. During the dial the calling thread drives each asynchronous
 * step through DialRunner, which a stop request can cut short, and one deadline spans all the
 * steps. Once the handshake is done, a dedicated thread runs the I/O context and alone touches the
 * stream. read() and writeText() post their operation to that thread and wait on a future, so
 * neither may be called from it. Closing the socket makes pending operations fail, which is how a
 * blocked reader is released.
 */
#include "signaling/signaling_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "identity/local_crypto.h"
#include "net/proxy_env.h"
#include "net/url.h"

namespace parlune {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeptReadBufferBytes = 64 * 1024;
// Given to callers after a close() on this side, in place of whatever error the broken-off
// operation reported.
constexpr const char* kClosedConnection = "use of closed network connection";

// The read, write and close of one established WebSocket, whichever stream carries it.
// Every call runs on the connection's I/O thread.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void asyncRead(std::function<void(beast::error_code, std::string)> done) = 0;
  // The text is not copied: the caller keeps it alive and unchanged until done has run.
  virtual void asyncWrite(const std::string& text, std::function<void(beast::error_code)> done) = 0;
  virtual void closeSocket() = 0;
};

template <class NextLayer>
class WebSocketTransport final : public Transport {
 public:
  template <class... Args>
  explicit WebSocketTransport(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  websocket::stream<NextLayer>& ws() { return ws_; }

  // One read at a time, since all reads share buffer_. On an error done receives an empty text.
  void asyncRead(std::function<void(beast::error_code, std::string)> done) override {
    ws_.async_read(buffer_, [this, done = std::move(done)](beast::error_code ec, std::size_t) {
      std::string message;
      if (!ec) message = beast::buffers_to_string(buffer_.data());
      // Emptied before done runs: a message left in the buffer would stand in front of the next
      // one.
      buffer_.consume(buffer_.size());
      // A large message must not keep its memory for the rest of the connection.
      if (buffer_.capacity() > kKeptReadBufferBytes) buffer_.shrink_to_fit();
      done(ec, std::move(message));
    });
  }

  void asyncWrite(const std::string& text, std::function<void(beast::error_code)> done) override {
    ws_.text(true);
    ws_.async_write(net::buffer(text),
                    [done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
  }

  // Ends the TCP connection without a WebSocket close frame, so it does not wait for the peer. A
  // shutdown error, such as from a socket already disconnected, makes no difference, because the
  // close follows anyway.
  void closeSocket() override {
    beast::error_code ignored;
    auto& stream = beast::get_lowest_layer(ws_);
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }

 private:
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
};

// Runs asynchronous steps of the dial on the dialling thread. A stop request stops the
// I/O context, which ends the step at once.
class DialRunner {
 public:
  DialRunner(net::io_context& ioc, std::stop_token cancel)
      : ioc_(ioc), onCancel_(cancel, [this] {
          std::lock_guard lock(mu_);
          cancelled_ = true;
          ioc_.stop();
        }) {}

  bool cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

  // Starts one operation with a completion handler and runs until it has completed.
  template <class Start>
  beast::error_code run(Start&& start) {
    // Stays in force when the context is stopped before the handler runs, so an interrupted step
    // counts as aborted.
    beast::error_code result = net::error::operation_aborted;
    bool done = false;
    // Handlers receive different values after the error code, such as an endpoint or a byte count;
    // the pack accepts and drops them. The references stay valid because a step that is cut off
    // leaves cancelled_ set, and the context is then not run again.
    start([&result, &done](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    {
      // restart() clears the stopped state the previous step left behind. Doing it under the same
      // lock as the check keeps it from wiping out a stop that the cancel callback has just made.
      // A stop that comes after the lock is released makes run() below return at once.
      std::lock_guard lock(mu_);
      if (cancelled_) return net::error::operation_aborted;
      ioc_.restart();
    }
    ioc_.run();
    return done ? result : beast::error_code(net::error::operation_aborted);
  }

 private:
  net::io_context& ioc_;
  std::mutex mu_;
  bool cancelled_ = false;  // guarded by mu_
  // Declared last on purpose. With a stop already requested the callback runs inside the
  // constructor and needs mu_ and cancelled_ ready; on destruction it is unregistered before they
  // go.
  std::stop_callback<std::function<void()>> onCancel_;
};

// A colon in the host means an IPv6 address, which needs brackets to keep the port apart: "::1"
// and "443" give "[::1]:443", while "host" gives "host:443".
std::string hostForHeader(const std::string& host, const std::string& port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + port;
}

bool isIPLiteral(const std::string& host) {
  beast::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Header values go on the wire as they are: a line break would end the header early.
Status checkHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    for (const char c : name + value) {
      if (c == '\r' || c == '\n' || c == '\0') {
        return Error("invalid header field value for " + name);
      }
    }
  }
  return Status::success();
}

}  // namespace

// The member order matters: destruction runs upwards, so the transport goes before the TLS context
// and the I/O context its stream uses.
struct SignalingConnection::Impl {
  net::io_context ioc;
  std::unique_ptr<ssl::context> tls;
  std::unique_ptr<Transport> transport;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::jthread ioThread;
  std::atomic<bool> closed{false};
  std::mutex writeMu;  // one frame written at a time

  ~Impl() {
    // A dial that failed never started the thread, and its transport may still be null, so there
    // is nothing to close then.
    if (ioThread.joinable()) {
      // Closing the socket completes every pending operation; then the thread runs out of work.
      net::post(ioc, [this] { transport->closeSocket(); });
      work.reset();
      ioThread.join();
    }
  }
};

SignalingConnection::SignalingConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SignalingConnection::~SignalingConnection() = default;

// The URL, the headers and the proxy choice are checked before any network step. A failure at any
// later point returns an error text, and impl takes the half-made connection down with it.
Result<std::shared_ptr<SignalingConnection>> SignalingConnection::dial(
    const WebSocketDialRequest& request, std::stop_token cancel) {
  auto url = parseURL(request.url);
  if (!url.ok()) return Error(url.error());
  if (url->scheme != "ws" && url->scheme != "wss") {
    return Error("malformed ws or wss URL " + request.url);
  }
  if (Status headers = checkHeaders(request.headers); !headers.ok()) {
    return Error(headers.error());
  }
  auto proxy = proxyFor(url.value());
  if (!proxy.ok()) return Error(proxy.error());

  auto impl = std::make_unique<Impl>();
  net::io_context& ioc = impl->ioc;
  // Held in an optional so that it can be ended before the I/O thread starts. Being declared after
  // impl, it is also destroyed first on an early return, so the stop callback cannot reach a
  // context that is gone.
  std::optional<DialRunner> dialRunner(std::in_place, ioc, cancel);
  DialRunner& runner = *dialRunner;
  const auto deadline = Clock::now() + request.handshakeTimeout;
  const auto canceled = [&](const std::string& step, beast::error_code ec) {
    return Error(runner.cancelled() ? std::string("dial canceled") : step + ": " + ec.message());
  };

  // Resolve and connect, to the proxy when one applies.
  const std::string dialHost = proxy->has_value() ? (*proxy)->host : url->host;
  const std::string dialPort = proxy->has_value() ? (*proxy)->port : url->port;
  const std::string dialAddress = hostForHeader(dialHost, dialPort);
  tcp::resolver resolver(ioc);
  tcp::resolver::results_type endpoints;
  // tcp_stream has its own timeout but the resolver has none, so this timer cancels the lookup at
  // the deadline.
  net::steady_timer resolveLimit(ioc, deadline);
  resolveLimit.async_wait([&resolver](beast::error_code ec) {
    if (!ec) resolver.cancel();
  });
  beast::error_code ec = runner.run([&](auto handler) {
    resolver.async_resolve(dialHost, dialPort,
                           [&, handler](beast::error_code e, tcp::resolver::results_type r) {
                             endpoints = std::move(r);
                             // run() returns only when no work is left, and a waiting timer is
                             // work: without this cancel a quick lookup would still last until the
                             // deadline. The cancelled wait reports an error code, so its handler
                             // leaves the resolver alone.
                             resolveLimit.cancel();
                             handler(e);
                           });
  });
  if (ec) return canceled("dial tcp " + dialAddress, ec);

  beast::tcp_stream stream(ioc);
  stream.expires_at(deadline);
  ec = runner.run([&](auto handler) { stream.async_connect(endpoints, handler); });
  if (ec) return canceled("dial tcp " + dialAddress, ec);

  if (proxy->has_value()) {
    const ProxyChoice& choice = proxy->value();
    const std::string target = hostForHeader(url->host, url->port);
    http::request<http::empty_body> connect{http::verb::connect, target, 11};
    connect.set(http::field::host, target);
    if (choice.hasCredentials()) {
      connect.set(http::field::proxy_authorization,
                  "Basic " + base64Encode(choice.user + ":" + choice.password));
    }
    stream.expires_at(deadline);
    ec = runner.run([&](auto handler) { http::async_write(stream, connect, handler); });
    if (ec) return canceled("proxy " + dialAddress, ec);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a CONNECT answer has no body: the tunnel follows
    ec =
        runner.run([&](auto handler) { http::async_read_header(stream, buffer, parser, handler); });
    if (ec) return canceled("proxy " + dialAddress, ec);
    const auto& answer = parser.get();
    // Only status 200 opens the tunnel. Any other answer, 407 for instance, ends the dial with the
    // proxy's code and reason in the error text.
    if (answer.result() != http::status::ok) {
      return Error("proxy " + dialAddress + ": CONNECT " + target + " answered " +
                   std::to_string(answer.result_int()) + " " + std::string(answer.reason()));
    }
  }

  // The WebSocket handshake with the identity headers, over TLS for wss://.
  websocket::response_type response;
  // Generic because the plain and the TLS stream are different types; both branches below share
  // it.
  const auto upgrade = [&](auto& ws) -> Status {
    // The decorator runs while the handshake request is built, within this call, so a reference to
    // request is enough. set() replaces a field of the same name, so of two equal names the last
    // one is sent.
    ws.set_option(websocket::stream_base::decorator([&request](websocket::request_type& req) {
      for (const auto& [name, value] : request.headers) req.set(name, value);
    }));
    // A larger message makes the read fail, which ends the connection for the reader.
    ws.read_message_max(request.maxMessageBytes);
    ws.auto_fragment(false);  // one message, one frame
    beast::get_lowest_layer(ws).expires_at(deadline);
    beast::error_code e = runner.run(
        [&](auto handler) { ws.async_handshake(response, url->authority, url->target, handler); });
    // The server answered with HTTP but did not switch protocols; its status, for example 403,
    // tells more than the generic error.
    if (e == websocket::error::upgrade_declined) {
      return Error("websocket: bad handshake (HTTP " + std::to_string(response.result_int()) + " " +
                   std::string(response.reason()) + ")");
    }
    if (e) return canceled("websocket handshake", e);
    // Without this the dial's deadline would remain on the stream and break off a read on a quiet
    // connection.
    beast::get_lowest_layer(ws).expires_never();
    return Status::success();
  };

  if (url->secure()) {
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    impl->tls->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
    if (ec) return Error("tls: " + ec.message());
    // This covers the certificate chain; which name or address the certificate must carry is set
    // separately below.
    impl->tls->set_verify_mode(ssl::verify_peer);
    using TLSStream = beast::ssl_stream<beast::tcp_stream>;
    auto transport = std::make_unique<WebSocketTransport<TLSStream>>(std::move(stream), *impl->tls);
    auto& ws = transport->ws();
    SSL* native = ws.next_layer().native_handle();
    // An address is matched against the certificate's IP entries. A name is matched as a host name
    // and also sent as SNI, which does not carry addresses.
    if (isIPLiteral(url->host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), url->host.c_str());
    } else {
      SSL_set_tlsext_host_name(native, url->host.c_str());
      SSL_set1_host(native, url->host.c_str());
    }
    beast::get_lowest_layer(ws).expires_at(deadline);
    ec = runner.run(
        [&](auto handler) { ws.next_layer().async_handshake(ssl::stream_base::client, handler); });
    if (ec) return canceled("tls", ec);
    if (Status upgraded = upgrade(ws); !upgraded.ok()) return Error(upgraded.error());
    impl->transport = std::move(transport);
  } else {
    auto transport = std::make_unique<WebSocketTransport<beast::tcp_stream>>(std::move(stream));
    if (Status upgraded = upgrade(transport->ws()); !upgraded.ok()) return Error(upgraded.error());
    impl->transport = std::move(transport);
  }
  // From here on a stop request must not stop the connection's own I/O thread.
  const bool cancelled = runner.cancelled();
  // Unregisters the stop callback, waiting for it if it is running on another thread. A stop that
  // falls between the check and this line is undone by restart() below, so callers must also test
  // their own token after dial(), as the connection loop does.
  dialRunner.reset();
  if (cancelled) return Error("dial canceled");

  ioc.restart();
  // Keeps run() from returning while no read or write is pending.
  impl->work.emplace(net::make_work_guard(ioc));
  impl->ioThread = std::jthread([&ioc] { ioc.run(); });
  return std::shared_ptr<SignalingConnection>(new SignalingConnection(std::move(impl)));
}

// Blocks until a whole message or an error arrives. Only one thread may read at a time; a write
// may run alongside.
Result<std::string> SignalingConnection::read() {
  if (impl_->closed) return Error(kClosedConnection);
  std::promise<std::pair<beast::error_code, std::string>> done;
  auto finished = done.get_future();
  // The promise can be captured by reference because finished.get() keeps this call's frame alive
  // until the value is set.
  net::post(impl_->ioc, [this, &done] {
    impl_->transport->asyncRead([&done](beast::error_code ec, std::string message) {
      done.set_value({ec, std::move(message)});
    });
  });
  auto [ec, message] = finished.get();
  if (ec) return Error(impl_->closed ? kClosedConnection : ec.message());
  return std::move(message);
}

Status SignalingConnection::writeText(const std::string& text) {
  // Held until the write has completed, since the stream does not allow two overlapping writes.
  // The closed flag is tested under it, so a writer that had to queue notices a close made
  // meanwhile.
  std::lock_guard lock(impl_->writeMu);
  if (impl_->closed) return Error(kClosedConnection);
  std::promise<beast::error_code> done;
  auto finished = done.get_future();
  net::post(impl_->ioc, [this, &text, &done] {
    impl_->transport->asyncWrite(text, [&done](beast::error_code ec) { done.set_value(ec); });
  });
  const beast::error_code ec = finished.get();
  if (ec) return Error(impl_->closed ? kClosedConnection : ec.message());
  return Status::success();
}

void SignalingConnection::close() {
  // The exchange lets only the first call post the shutdown; later calls return at once.
  if (impl_->closed.exchange(true)) return;
  // Returns without waiting for the socket to close. The raw pointer stays valid because ~Impl
  // joins the I/O thread, which first runs the handlers already queued.
  net::post(impl_->ioc, [impl = impl_.get()] { impl->transport->closeSocket(); });
}

}  // namespace parlune
