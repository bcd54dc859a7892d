/*
 * Starts server processes for tests and talks to them over WebSocket and HTTP, with or without
 * TLS. Asynchronous Beast operations are made to look blocking: a call starts one, then runUntil
 * turns the io_context until a flag is set or time runs out, so nothing on a connection moves
 * between calls. A WebSocket connection goes through TCP, optional TLS and the upgrade, after
 * which a read loop fills an inbox that read() empties. The process classes poll a log or a port
 * to learn when their server is up, and report a gtest failure if it does not come up.
 */
#include "support/signaling_harness.h"
#include "built_programs.h"  // generated: where this build put its programs

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <fcntl.h>
#include <regex>
#include <thread>

namespace parlune::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Clock = std::chrono::steady_clock;

// Runs the context until done() or the deadline.
template <class Done>
void runUntil(net::io_context& io, Clock::time_point deadline, Done done) {
  while (!done() && Clock::now() < deadline) {
    // A context that ran out of work stays stopped and would return at once, so it is restarted
    // before more handlers can run.
    if (io.stopped()) io.restart();
    // The cast rounds down: with 0.4 ms left it would give 0 and the loop would spin, hence the
    // extra millisecond.
    io.run_one_for(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) + 1ms);
  }
}

// One WebSocket connection over a plain or TLS stream. Its handlers run inside runUntil on the
// calling thread, so the inbox and the close state need no lock. The context is held by reference
// and must outlive the object.
template <class Stream>
class WsClientImpl final : public WsClient {
 public:
  template <class... Args>
  explicit WsClientImpl(net::io_context& io, Args&&... args) : io_(io), ws_(io, std::forward<Args>(args)...) {}

  ~WsClientImpl() override {
    beast::error_code ignored;
    // Drops the connection without a WebSocket closing handshake. The error code overload keeps
    // the destructor from throwing.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<Stream>& ws() { return ws_; }

  // Keeps one read outstanding: a finished read queues its message and starts the next. Messages
  // that arrive while send() runs the context are therefore queued too, not lost.
  void startReading() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        // An error ends the loop for good. If the peer sent a close frame, reason() holds its code
        // and text.
        ended_ = true;
        close_.closed = true;
        close_.code = static_cast<std::uint16_t>(ws_.reason().code);
        close_.reason = std::string(ws_.reason().reason.c_str());
        return;
      }
      inbox_.push_back(beast::buffers_to_string(buffer_.data()));
      // Beast appends to the buffer, so without this the next message would begin with the text of
      // this one.
      buffer_.consume(buffer_.size());
      startReading();
    });
  }

  bool send(const std::string& text, bool binary) override {
    if (ended_) return false;
    bool done = false;
    bool ok = false;
    ws_.binary(binary);
    ws_.async_write(net::buffer(text), [&](beast::error_code ec, std::size_t) {
      done = true;
      ok = !ec;
    });
    runUntil(io(), Clock::now() + 5s, [&] { return done; });
    return ok;
  }

  std::optional<std::string> read(std::chrono::milliseconds timeout) override {
    // Messages queued before the connection ended are still handed out, one per call; nothing
    // comes back once the inbox is empty and the peer is gone or time is up.
    runUntil(io(), Clock::now() + timeout, [&] { return !inbox_.empty() || ended_; });
    if (inbox_.empty()) return std::nullopt;
    std::string message = std::move(inbox_.front());
    inbox_.pop_front();
    return message;
  }

  WsCloseInfo waitClosed(std::chrono::milliseconds timeout) override {
    runUntil(io(), Clock::now() + timeout, [&] { return ended_; });
    // Waiting for the end discards unread messages, so read what matters before calling this.
    inbox_.clear();
    return ended_ ? close_ : WsCloseInfo{};
  }

 private:
  net::io_context& io() { return io_; }

  net::io_context& io_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> inbox_;
  bool ended_ = false;
  WsCloseInfo close_;
};

// Each client runs on its own context, owned beside it.
class OwningClient final : public WsClient {
 public:
  OwningClient(std::unique_ptr<net::io_context> io, std::unique_ptr<WsClient> client)
      : io_(std::move(io)), client_(std::move(client)) {}
  ~OwningClient() override { client_.reset(); }
  bool send(const std::string& text, bool binary) override { return client_->send(text, binary); }
  std::optional<std::string> read(std::chrono::milliseconds timeout) override { return client_->read(timeout); }
  WsCloseInfo waitClosed(std::chrono::milliseconds timeout) override { return client_->waitClosed(timeout); }

 private:
  std::unique_ptr<net::io_context> io_;  // declared first: outlives the client
  std::unique_ptr<WsClient> client_;
};

// Does the upgrade on a stream that is already connected, and past its TLS handshake if it has
// one. On success the client and its context move together into an OwningClient.
template <class Stream>
WsConnectResult finishConnect(std::unique_ptr<net::io_context> io, std::unique_ptr<WsClientImpl<Stream>> client,
                              const WsConnectOptions& options) {
  WsConnectResult result;
  auto& ws = client->ws();
  // The decorator edits the upgrade request, so it has to be set before the handshake starts. It
  // holds its own copy of the headers, as the stream keeps it.
  ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  websocket::response_type response;
  bool done = false;
  beast::error_code error;
  ws.async_handshake(response, options.serverName, options.target, [&](beast::error_code ec) {
    done = true;
    error = ec;
  });
  runUntil(*io, Clock::now() + 10s, [&] { return done; });
  if (!done || error) {
    result.error = done ? error.message() : "handshake timed out";
    // A server that refuses the upgrade answers with an ordinary HTTP response, such as a 403,
    // whose status and body the test can then check.
    result.httpStatus = response.result_int();
    result.httpBody = response.body();
    client.reset();  // before its context goes
    return result;
  }
  // From here on a read is pending, which Beast also needs to answer pings while the context runs.
  client->startReading();
  result.client = std::make_unique<OwningClient>(std::move(io), std::move(client));
  return result;
}

bool connectTcp(net::io_context& io, tcp::socket& socket, unsigned short port,
                const std::string& sourceAddress = "") {
  beast::error_code ec;
  if (!sourceAddress.empty()) {
    const auto source = net::ip::make_address(sourceAddress, ec);
    if (!ec) socket.open(tcp::v4(), ec);
    if (!ec) socket.bind(tcp::endpoint(source, 0), ec);
    if (ec) return false;
  }
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  (void)io;
  return !ec;
}

// Sends one request on a connected stream and reads the whole response. The answer is filled in
// after a complete read, so a failure or a timeout returns it as constructed.
template <class Stream>
HttpAnswer exchange(net::io_context& io, Stream& stream, const std::string& target, const std::string& method) {
  HttpAnswer answer;
  http::request<http::empty_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "localhost");
  request.keep_alive(false);
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit, so that large downloads do not end as read errors.
  parser.body_limit(64 * 1024 * 1024);
  beast::flat_buffer buffer;
  bool done = false;
  http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
    // A failed write means that no read will follow, so it has to end the wait itself.
    if (ec) {
      done = true;
      return;
    }
    http::async_read(stream, buffer, parser, [&](beast::error_code readError, std::size_t) {
      done = true;
      if (readError) return;
      answer.status = parser.get().result_int();
      answer.body = parser.get().body();
      for (const auto& field : parser.get()) {
        // A header that occurs more than once keeps its last value.
        answer.headers[std::string(field.name_string())] = std::string(field.value());
      }
    });
  });
  runUntil(io, Clock::now() + 10s, [&] { return done; });
  return answer;
}

}  // namespace

Json WsClient::readJson(std::chrono::milliseconds timeout) {
  auto text = read(timeout);
  // A timeout, a closed connection and text that is not JSON all come back as null, just like a
  // literal null message. Parsing is told not to throw.
  if (!text) return nullptr;
  Json value = Json::parse(*text, nullptr, false);
  return value.is_discarded() ? Json(nullptr) : value;
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                                     const std::map<std::string, std::string>& env) {
  std::map<std::string, std::optional<std::string>> changes(env.begin(), env.end());
  const int pid = spawnLoggingTo(argv, outputPath, environmentWith(changes));
  // stop() treats only a positive pid as a running process.
  if (pid > 0) pid_ = pid;
}

ServerProcess::~ServerProcess() { stop(SIGKILL, 5s); }

// Sends the signal and polls for the end, turning to SIGKILL once the grace is over. The exit code
// comes back for a normal exit; no process, death by a signal and an overrun grace give -1.
// Clearing pid_ makes a second call, such as the destructor's, do nothing.
int ServerProcess::stop(int signal, std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  const auto deadline = Clock::now() + grace;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned short freeServerPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname tells which. It is free again after
  // the close, so another process may take it first; RedisProcess tries further ports for that
  // reason.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

ParluneServerProcess::ParluneServerProcess(const std::vector<std::string>& flags,
                                           const std::map<std::string, std::string>& env,
                                           unsigned short port,
                                           const std::vector<std::string>& launcher)
    : logPath_(dir_.file("server.log")) {
#ifdef PARLUNE_SERVER_BINARY
  // The launcher's words come first, so the server can run under another program; the caller's
  // flags follow the listen address.
  std::vector<std::string> argv = launcher;
  argv.insert(argv.end(), {PARLUNE_SERVER_BINARY, "--listen", "127.0.0.1:" + std::to_string(port)});
  argv.insert(argv.end(), flags.begin(), flags.end());
  process_ = std::make_unique<ServerProcess>(argv, logPath_, env);
  const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    std::smatch match;
    const std::string text = log();
    if (std::regex_search(text, match, listening)) {
      port_ = static_cast<unsigned short>(std::stoi(match[1]));
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  // This records a failure but does not throw, so the object still exists and its log can be read.
  ADD_FAILURE() << "parlune-server did not start; its output:\n" << log();
#else
  (void)flags;
  (void)env;
  (void)port;
  (void)launcher;
  ADD_FAILURE() << "this build has no parlune-server";
#endif
}

void ParluneServerProcess::signal(int signal) const {
  // The check matters: kill with pid -1 would signal all processes this user may signal.
  if (process_ && process_->pid() > 0) ::kill(process_->pid(), signal);
}

bool ParluneServerProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Searches the whole log, so text written before the call counts as well.
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

RedisProcess::RedisProcess() {
  // Each attempt takes a new port and has five seconds to accept a connection; a server that does
  // not is stopped before the next one starts.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freeServerPort();
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                 "--save", "", "--appendonly", "no", "--dir", dir_.path()},
        dir_.file("redis.log"));
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      net::io_context io;
      tcp::socket socket(io);
      if (connectTcp(io, socket, port_)) return;
      std::this_thread::sleep_for(20ms);
    }
    process_->stop();
  }
  ADD_FAILURE() << "redis-server did not start: " << readFile(dir_.file("redis.log"));
}

WsConnectResult connectWebSocket(unsigned short port, const WsConnectOptions& options) {
  // Declared before the client, so that on an early return the client is destroyed first. Moving
  // the pointer later leaves the context at its address, and the client's reference holds.
  auto io = std::make_unique<net::io_context>();
  if (options.tls) {
    auto client = std::make_unique<WsClientImpl<beast::ssl_stream<beast::tcp_stream>>>(*io, *options.tls);
    auto& ssl = client->ws().next_layer();
    SSL_set_tlsext_host_name(ssl.native_handle(), options.serverName.c_str());
    ssl.set_verify_callback(net::ssl::host_name_verification(options.serverName));
    if (!connectTcp(*io, beast::get_lowest_layer(ssl).socket(), port, options.sourceAddress)) {
      return {nullptr, 0, "", "connect failed"};
    }
    bool done = false;
    beast::error_code error;
    ssl.async_handshake(net::ssl::stream_base::client, [&](beast::error_code ec) {
      done = true;
      error = ec;
    });
    runUntil(*io, Clock::now() + 10s, [&] { return done; });
    if (!done || error) return {nullptr, 0, "", "TLS handshake failed: " + error.message()};
    return finishConnect(std::move(io), std::move(client), options);
  }
  auto client = std::make_unique<WsClientImpl<beast::tcp_stream>>(*io);
  if (!connectTcp(*io, beast::get_lowest_layer(client->ws()).socket(), port, options.sourceAddress)) {
    return {nullptr, 0, "", "connect failed"};
  }
  return finishConnect(std::move(io), std::move(client), options);
}

// Opens a new connection for a single request. A failed connection or TLS handshake returns an
// empty answer without recording a test failure, so the caller has to check the status. Over TLS
// the certificate is checked against the name localhost.
HttpAnswer httpRequest(unsigned short port, const std::string& target, const std::string& method,
                       net::ssl::context* tls) {
  net::io_context io;
  if (tls) {
    beast::ssl_stream<beast::tcp_stream> stream(io, *tls);
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    stream.set_verify_callback(net::ssl::host_name_verification("localhost"));
    if (!connectTcp(io, beast::get_lowest_layer(stream).socket(), port)) return {};
    bool done = false;
    beast::error_code error;
    stream.async_handshake(net::ssl::stream_base::client, [&](beast::error_code ec) {
      done = true;
      error = ec;
    });
    runUntil(io, Clock::now() + 10s, [&] { return done; });
    if (!done || error) return {};
    return exchange(io, stream, target, method);
  }
  beast::tcp_stream stream(io);
  if (!connectTcp(io, stream.socket(), port)) return {};
  return exchange(io, stream, target, method);
}

}  // namespace parlune::testing
