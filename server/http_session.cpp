/*
 * Serves HTTP on one accepted connection, over TLS or plain TCP with the same template code. run()
 * leads to readRequest(), onRequest() picks the answer, and writeSome() sends it and goes back to
 * readRequest() while the connection is kept alive, so one step is under way at a time. Each
 * pending operation holds a shared pointer to the session, which therefore ends when no further
 * step is started. An upgrade at /ws leaves this loop by moving the stream and the slot out.
 */
#include "http_session.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>

#include "server_log.h"
#include "ws_session.h"

namespace parlune::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024;

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  HttpSession(ServerContext& context, ConnectionSocket socket, AddressLimiter::Slot slot,
              std::string address)
      : context_(context), stream_(makeStream(context, std::move(socket))), slot_(std::move(slot)),
        address_(std::move(address)) {}

  // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
  // the object.
  void run() {
    beast::get_lowest_layer(stream_).expires_after(context_.config.handshakeTimeout);
    if constexpr (kTls) {
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return;  // scanners and plain-text clients: no log line
                                self->readRequest();
                              });
    } else {
      readRequest();
    }
  }

 private:
  static Stream makeStream(ServerContext& context, ConnectionSocket socket) {
    if constexpr (kTls) {
      return Stream(std::move(socket), *context.tls);
    } else {
      return Stream(std::move(socket));
    }
  }

  void readRequest() {
    // A Beast parser takes a single message, so each request gets a new one and the limits are set
    // again with it. buffer_ is kept, since it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    beast::get_lowest_layer(stream_).expires_after(context_.config.handshakeTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       // Time-outs, a peer that hung up and requests over the limits all end here,
                       // without an answer.
                       if (ec) return self->close();
                       self->onRequest(self->parser_->release());
                     });
  }

  void onRequest(UpgradeRequest request) {
    const std::string_view target = request.target();
    // Without a '?' find gives npos and substr takes the whole target; /ws?a=1 gives /ws.
    const std::string_view path = target.substr(0, target.find('?'));
    if (beast::websocket::is_upgrade(request) && path == "/ws") {
      // The slot arrived with its verdict, but it is acted on only now, because a client can read
      // a refusal only as the answer to a request.
      if (!slot_.admitted()) return refuse(request);
      if (context_.shuttingDown) {
        return sendText(request, http::status::service_unavailable, "server shutting down", false);
      }
      // The deadline set in readRequest() would otherwise go on applying to the upgraded
      // connection. stream_ and slot_ are moved out right after this, so nothing here may use them
      // again.
      beast::get_lowest_layer(stream_).expires_never();
      return startWebSocket<Stream>(context_, std::move(stream_), std::move(request),
                                    std::move(slot_), address_);
    }
    if (!slot_.admitted()) return refuse(request);
    if (path == "/ws") {
      return sendText(request, http::status::upgrade_required, "websocket upgrade required",
                      request.keep_alive());
    }
    WebResponse answer = context_.web.answer(std::string_view(request.method_string()), target);
    // During shutdown the connection closes after this answer instead of waiting for another
    // request.
    const bool keepAlive = request.keep_alive() && !context_.shuttingDown;
    if (answer.file.get() >= 0) {
      auto response = std::make_shared<http::response<http::file_body>>();
      response->version(request.version());
      response->result(answer.status);
      response->set(http::field::server, "parlune-server");
      response->set(http::field::content_type, answer.contentType);
      beast::error_code ec;
      beast::file_posix file;
      // The descriptor changes owner: release() takes it from the answer, so that it is closed
      // once, by the file body.
      file.native_handle(answer.file.release());
      response->body().reset(std::move(file), ec);
      response->content_length(answer.fileSize);
      response->keep_alive(keepAlive);
      return send(std::move(response));
    }
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    response->result(answer.status);
    response->set(http::field::server, "parlune-server");
    response->set(http::field::content_type, answer.contentType);
    response->set(http::field::cache_control, "no-store");
    response->body() = std::move(answer.body);
    // Works out Content-Length from the body, so the body must be in place first.
    response->prepare_payload();
    response->keep_alive(keepAlive);
    send(std::move(response));
  }

  // An over-limit connection: 429 when its address has too many, 503 when the server does.
  void refuse(const UpgradeRequest& request) {
    const std::string reason = slot_.refusalText();
    logLine("refuse " + address_ + ": " + reason);
    const bool full = slot_.refusal() == AddressLimiter::Refusal::ServerFull;
    sendText(request, full ? http::status::service_unavailable : http::status::too_many_requests,
             reason, false);
  }

  void sendText(const UpgradeRequest& request, http::status status, std::string text, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::server, "parlune-server");
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = std::move(text);
    response->prepare_payload();
    response->keep_alive(keepAlive);
    send(std::move(response));
  }

  template <class Response>
  void send(std::shared_ptr<Response> response) {
    using Serializer = http::response_serializer<typename Response::body_type>;
    // The serializer refers to the response without copying it, so the write handler holds both
    // until the last piece is out.
    auto serializer = std::make_shared<Serializer>(*response);
    writeSome(std::move(response), std::move(serializer));
  }

  // Writes piece by piece so that the time-out covers each step, not a whole (large)
  // installer download.
  template <class Response, class Serializer>
  void writeSome(std::shared_ptr<Response> response, std::shared_ptr<Serializer> serializer) {
    beast::get_lowest_layer(stream_).expires_after(context_.config.idleTimeout);
    http::async_write_some(stream_, *serializer,
                           [self = this->shared_from_this(), response, serializer](
                               beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             if (!serializer->is_done()) return self->writeSome(response, serializer);
                             if (!response->keep_alive()) return self->close();
                             // The next request is read only after this answer is fully written,
                             // which keeps answers in the order of the requests.
                             self->readRequest();
                           });
  }

  // Tells the peer at the TCP level that no more data comes, then closes. The shutdown's error is
  // ignored, as the peer may already be gone.
  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    beast::get_lowest_layer(stream_).close();
  }

  // Must outlive the session, which reads the configuration and the shutdown flag through it.
  ServerContext& context_;
  Stream stream_;
  AddressLimiter::Slot slot_;
  const std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

// The shared pointer made here ends with the statement; the handler that run() starts is what
// keeps the session alive.
void startHttpSession(ServerContext& context, ConnectionSocket socket, AddressLimiter::Slot slot,
                      std::string address) {
  if (context.tls) {
    std::make_shared<HttpSession<TlsStream>>(context, std::move(socket), std::move(slot),
                                             std::move(address))
        ->run();
  } else {
    std::make_shared<HttpSession<PlainStream>>(context, std::move(socket), std::move(slot),
                                               std::move(address))
        ->run();
  }
}

}  // namespace parlune::server
