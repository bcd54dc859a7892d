#include "ws_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

#include "core/text.h"
#include "envelope.h"
#include "identity/device_code.h"
#include "server_log.h"

namespace parlune::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// Bytes asked of the socket per read: small enough that an over-size message is noticed
// early, large enough for a typical offer in a few reads.
constexpr std::size_t kReadChunk = 16 * 1024;

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string queryValue(std::string_view target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

template <class Stream>
class WsSession final : public Peer, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(ServerContext& context, Stream&& stream, AddressLimiter::Slot slot, std::string address)
      : context_(context),
        ws_(std::move(stream)),
        slot_(std::move(slot)),
        address_(std::move(address)),
        rate_(context.config.maxMessagesPerSecond) {
    ++context_.openWebSockets;
  }

  ~WsSession() override { --context_.openWebSockets; }

  void run(UpgradeRequest request) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = context_.config.handshakeTimeout;
    timeouts.idle_timeout = context_.config.idleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(beast::http::field::server, "parlune-server");
    }));
    // Message sizes are checked as the bytes arrive (readMore), so that an over-size
    // message is refused with a close frame that names the limit.
    ws_.read_message_max(0);
    ws_.auto_fragment(false);
    const JoinRequest join = joinRequestOf(request);
    ws_.async_accept(request, [self = this->shared_from_this(), join](beast::error_code ec) {
      if (ec) return self->finish("handshake failed: " + ec.message());
      self->context_.hub.join(self, join);
    });
  }

  void deliver(std::shared_ptr<const std::string> message) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), message = std::move(message)]() mutable {
      self->enqueue(std::move(message));
    });
  }

  void admit(bool derivedCode) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), derivedCode] {
      if (self->closing_) return;
      self->admitted_ = true;
      logLine("connect " + self->code() + " from " + self->address_ +
              (derivedCode ? " (derived code)" : " (assigned code)"));
      auto welcome = std::make_shared<const std::string>(welcomeMessage(self->code()));
      self->queuedBytes_ += welcome->size();
      self->queue_.push_front(std::move(welcome));  // deliveries may have come first
      self->writeNext();
      self->readMore();
    });
  }

  void dismiss(std::uint16_t closeCode, std::string reason) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), closeCode, reason = std::move(reason)] {
      self->closeWith(closeCode, reason);
    });
  }

 private:
  void enqueue(std::shared_ptr<const std::string> message) {
    if (closing_) return;
    queuedBytes_ += message->size();
    if (queuedBytes_ > context_.config.maxQueuedBytes) {
      return closeWith(kClosePolicy, "client too slow: send queue full");
    }
    queue_.push_back(std::move(message));
    if (admitted_) writeNext();
  }

  void writeNext() {
    if (writing_ || queue_.empty() || closing_) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      self->queuedBytes_ -= self->queue_.front()->size();
                      self->queue_.pop_front();
                      if (ec) return self->finish(ec.message());
                      self->writeNext();
                    });
  }

  void readMore() {
    const std::size_t limit = context_.config.maxMessageBytes;
    // Reading one byte past the limit is how an over-size message shows itself.
    const std::size_t room = limit + 1 - std::min(limit, readBuffer_.size());
    ws_.async_read_some(readBuffer_, std::min(room, kReadChunk),
                        [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                          self->onRead(ec);
                        });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      if (closing_) return;  // the close handshake under way ends the connection
      if (ec == websocket::error::closed) return finish("closed by client");
      if (ec == beast::error::timeout) return finish("idle timeout");
      return finish(ec.message());
    }
    if (closing_) return;
    const std::size_t limit = context_.config.maxMessageBytes;
    if (readBuffer_.size() > limit) {
      return closeWith(kCloseTooBig, "message too large (limit " + std::to_string(limit) + " bytes)");
    }
    if (!ws_.is_message_done()) return readMore();
    if (!rate_.allow(std::chrono::steady_clock::now())) {
      return closeWith(kClosePolicy, "too many messages (limit " +
                                         std::to_string(context_.config.maxMessagesPerSecond) +
                                         " per second)");
    }
    // Clients send text frames; a binary message is not a signaling message.
    if (ws_.got_text()) {
      const auto* data = static_cast<const char*>(readBuffer_.data().data());
      if (auto envelope = parseEnvelope(std::string_view(data, readBuffer_.size()))) {
        context_.hub.route(*this, *envelope);
      }
    }
    readBuffer_.consume(readBuffer_.size());
    if (readBuffer_.capacity() > kReadChunk) readBuffer_.shrink_to_fit();
    readMore();
  }

  void closeWith(std::uint16_t code, const std::string& reason) {
    if (closing_ || finished_) return;
    closing_ = true;
    closeReason_ = reason;
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                    [self = this->shared_from_this()](beast::error_code) { self->finish(""); });
  }

  // The connection is over: give up the code and write the one log line.
  void finish(const std::string& why) {
    if (finished_) return;
    finished_ = true;
    context_.hub.leave(*this);
    const std::string reason = closeReason_.empty() ? why : closeReason_;
    if (admitted_) {
      logLine("disconnect " + code() + " from " + address_ + ": " + reason);
    } else {
      logLine("refuse " + address_ + ": " + reason);
    }
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  ServerContext& context_;
  websocket::stream<Stream> ws_;
  AddressLimiter::Slot slot_;
  const std::string address_;
  // Everything below is used on the connection's executor only.
  MessageRateLimiter rate_;
  beast::flat_buffer readBuffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool admitted_ = false;
  bool closing_ = false;
  bool finished_ = false;
  std::string closeReason_;
};

}  // namespace

JoinRequest joinRequestOf(const UpgradeRequest& request) {
  const auto pick = [&](std::string_view key, std::string_view header) {
    std::string value = queryValue(request.target(), key);
    if (trimSpace(value).empty()) value = std::string(request[header]);
    return value;
  };
  JoinRequest join;
  join.installID = sanitizeInstallID(pick("install_id", "X-Install-ID"));
  join.claimedCode = sanitizeDeviceID(pick("id", "X-Client-ID"));
  return join;
}

template <class Stream>
void startWebSocket(ServerContext& context, Stream&& stream, UpgradeRequest request,
                    AddressLimiter::Slot slot, std::string address) {
  auto session = std::make_shared<WsSession<Stream>>(context, std::move(stream), std::move(slot),
                                                     std::move(address));
  session->run(std::move(request));
}

template void startWebSocket<PlainStream>(ServerContext&, PlainStream&&, UpgradeRequest,
                                          AddressLimiter::Slot, std::string);
template void startWebSocket<TlsStream>(ServerContext&, TlsStream&&, UpgradeRequest,
                                        AddressLimiter::Slot, std::string);

}  // namespace parlune::server
