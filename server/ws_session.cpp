#include "ws_session.h"

#include <openssl/rand.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <vector>
#include <optional>

#include "core/text.h"
#include "envelope.h"
#include "identity/device_code.h"
#include "identity/device_proof.h"
#include "server_log.h"
#include "ws_frame.h"

namespace parlune::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// Bytes asked of the socket per read: enough for every frame a busy client has queued (so
// one read serves many messages), small enough to keep for every idle connection.
constexpr std::size_t kReadChunk = 4 * 1024;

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

// Reads go straight to the socket (or the TLS stream) for plain throughput; the stream's own
// executor (the connection's strand) runs every handler, so no lock is needed below.
inline ConnectionSocket& rawStream(PlainStream& stream) { return stream.socket(); }
inline TlsStream& rawStream(TlsStream& stream) { return stream; }

template <class Stream>
class WsSession final : public Peer, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(ServerContext& context, Stream&& stream, AddressLimiter::Slot slot, std::string address)
      : context_(context),
        stream_(std::move(stream)),
        timer_(stream_.get_executor()),
        slot_(std::move(slot)),
        address_(std::move(address)),
        rate_(context.config.maxMessagesPerSecond) {
    ++context_.openWebSockets;
  }

  ~WsSession() override { --context_.openWebSockets; }

  void run(UpgradeRequest request) {
    // Beast answers the upgrade (checking the request, with the handshake time-out) on a
    // wrapper that borrows the stream; the frames after it are read and written here.
    handshake_.emplace(stream_);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = context_.config.handshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    handshake_->set_option(timeouts);
    handshake_->set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(beast::http::field::server, "parlune-server");
    }));
    claim_ = upgradeClaimOf(request);
    handshake_->async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
      // The wrapper goes once its operation has fully returned.
      net::post(self->stream_.get_executor(), [self] { self->handshake_.reset(); });
      if (ec) return self->finish("handshake failed: " + ec.message());
      if (self->claim_.publicKey.empty()) {
        self->context_.hub.join(self, JoinRequest{"", self->claim_.claimedCode});
      } else {
        self->challenge();
      }
    });
  }

  void deliver(std::shared_ptr<const std::string> message) override {
    net::post(stream_.get_executor(), [self = this->shared_from_this(), message = std::move(message)]() mutable {
      self->enqueue(ws::Opcode::Text, std::move(message));
    });
  }

  void admit(bool derivedCode) override {
    net::post(stream_.get_executor(), [self = this->shared_from_this(), derivedCode] {
      if (self->closing_ || self->finished_) return;
      self->admitted_ = true;
      self->joinPending_ = false;
      logLine("connect " + self->code() + " from " + self->address_ +
              (derivedCode ? " (derived code)" : " (assigned code)"));
      auto welcome = std::make_shared<const std::string>(welcomeMessage(self->code()));
      self->queuedBytes_ += welcome->size();
      self->queue_.push_front({ws::Opcode::Text, std::move(welcome)});  // deliveries may have come first
      self->flush();
      self->startIdleTimer();
      self->routeHeld();
      // Frames that came behind the proof wait in the buffer until the code is known.
      self->readFrames();
      if (!self->finished_) self->readMore();
    });
  }

  void dismiss(std::uint16_t closeCode, std::string reason) override {
    net::post(stream_.get_executor(), [self = this->shared_from_this(), closeCode, reason = std::move(reason)] {
      self->closeWith(closeCode, reason);
    });
  }

 private:
  struct Outgoing {
    ws::Opcode opcode;
    std::shared_ptr<const std::string> payload;
  };

  // ---- proof of the device key: a connection that names a key signs a fresh nonce before
  // it is given the key's code; what it sends before the proof is held until then.

  void challenge() {
    nonce_.assign(kChallengeNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce_.data()), static_cast<int>(nonce_.size())) != 1) {
      return closeWith(kCloseTryAgainLater, "no random source for the challenge");
    }
    awaitingProof_ = true;
    auto message = std::make_shared<const std::string>(challengeMessage(toHex(nonce_)));
    queuedBytes_ += message->size();
    queue_.push_back({ws::Opcode::Text, std::move(message)});
    flush();
    timer_.expires_after(context_.config.handshakeTimeout);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || !self->awaitingProof_) return;
      self->closeWith(kClosePolicy, "no proof of the device key in time");
    });
    readMore();
  }

  // Messages that come before the proof (a client may send as soon as it is connected) are
  // held and passed on once the code is known.
  void holdUntilProven(std::string_view message) {
    heldBytes_ += message.size();
    if (heldBytes_ > context_.config.maxQueuedBytes) {
      return closeWith(kClosePolicy, "too much sent before the proof of the device key");
    }
    held_.emplace_back(message);
  }

  // The answer to the challenge: {"type":"proof","payload":{"signature":"<hex>"}}. A wrong
  // proof is not an error the client can mend by retrying: it is simply not given the key's
  // code.
  void onProof(const Envelope& envelope) {
    awaitingProof_ = false;
    joinPending_ = true;
    timer_.cancel();
    std::string signature;
    const auto hex = textMember(envelope.payload, "signature");
    const bool proven =
        hex && fromHex(*hex, signature) && verifyDeviceProof(claim_.publicKey, nonce_, signature);
    if (!proven) logLine("no valid proof of the device key from " + address_ + ": fresh code");
    // The nonce answers one proof only.
    nonce_.clear();
    context_.hub.join(this->shared_from_this(),
                      JoinRequest{proven ? claim_.publicKey : std::string(), claim_.claimedCode});
  }

  void routeHeld() {
    std::vector<std::string> held = std::move(held_);
    held_.clear();
    heldBytes_ = 0;
    for (const std::string& message : held) {
      if (finished_ || closing_) return;
      if (auto envelope = parseEnvelope(message)) context_.hub.route(*this, *envelope);
    }
  }

  // ---- writing: every frame queued while a write is under way goes out in the next one.

  void enqueue(ws::Opcode opcode, std::shared_ptr<const std::string> payload) {
    if (closing_ || finished_) return;
    queuedBytes_ += payload->size();
    if (queuedBytes_ > context_.config.maxQueuedBytes) {
      return closeWith(kClosePolicy, "client too slow: send queue full");
    }
    queue_.push_back({opcode, std::move(payload)});
    if (admitted_) scheduleFlush();
  }

  // Deliveries that arrive in the same turn of the event loop (say, every message of one read
  // from the sender) go out in one write: the flush runs after the handlers already queued.
  void scheduleFlush() {
    if (flushScheduled_ || writing_) return;
    flushScheduled_ = true;
    net::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->flushScheduled_ = false;
      self->flush();
    });
  }

  void flush() {
    if (writing_ || queue_.empty() || finished_) return;
    out_.clear();
    std::size_t payloadBytes = 0;
    for (const Outgoing& frame : queue_) payloadBytes += frame.payload->size();
    out_.reserve(payloadBytes + queue_.size() * ws::kMaxServerHeader);
    for (const Outgoing& frame : queue_) {
      ws::appendServerHeader(out_, frame.opcode, frame.payload->size());
      out_.append(*frame.payload);
      if (frame.opcode == ws::Opcode::Close) closeSent_ = true;
    }
    queue_.clear();
    writing_ = true;
    net::async_write(rawStream(stream_), net::buffer(out_),
                     [self = this->shared_from_this(), payloadBytes](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       self->queuedBytes_ -= payloadBytes;
                       // A large batch leaves a large buffer; most connections only ever need a small one.
                       if (self->out_.capacity() > kKeptBufferBytes) std::string().swap(self->out_);
                       if (ec) return self->finish(ec.message());
                       if (self->closeSent_ && (self->peerClosed_ || self->unreadable_)) return self->finish("");
                       self->flush();
                     });
  }

  // ---- reading: one read takes whatever the client has sent, then every whole frame in it
  // is handled before the next read.

  void readMore() {
    if (reading_ || finished_) return;
    reading_ = true;
    const std::size_t want = std::max(kReadChunk, wanted_ > in_.size() ? wanted_ - in_.size() : 0);
    rawStream(stream_).async_read_some(in_.prepare(want),
                                       [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                         self->reading_ = false;
                                         self->onRead(ec, n);
                                       });
  }

  void onRead(beast::error_code ec, std::size_t bytes) {
    if (finished_) return;
    if (ec) {
      if (closing_) return finish("");  // the client ended the connection instead of answering the close
      return finish(ec.message());
    }
    in_.commit(bytes);
    heard_ = true;
    readFrames();
    if (finished_) return;
    if (in_.size() == 0 && in_.capacity() > kKeptBufferBytes) in_ = beast::flat_buffer();
    // While the code is being assigned the rest waits (in the socket, not in memory).
    if (joinPending_ && !closing_) return;
    readMore();
  }

  void readFrames() {
    if (unreadable_) {
      in_.consume(in_.size());
      return;
    }
    while (!finished_ && !unreadable_ && !(joinPending_ && !closing_)) {
      if (skip_ > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, in_.size()));
        in_.consume(n);
        skip_ -= n;
        if (skip_ > 0) return;
      }
      auto* data = static_cast<char*>(in_.data().data());
      ws::FrameHeader header;
      std::string_view error;
      switch (ws::readClientHeader(std::string_view(data, in_.size()), header, error)) {
        case ws::HeaderStatus::Incomplete:
          wanted_ = ws::kMaxClientHeader;
          return;
        case ws::HeaderStatus::Invalid:
          return protocolError(error);
        case ws::HeaderStatus::Complete:
          break;
      }
      if (!ws::isControl(header.opcode)) {
        if (closing_) {
          // Waiting for the client's close frame: whatever else it sends is dropped unread.
          in_.consume(header.size);
          skip_ = header.length;
          continue;
        }
        if ((header.opcode == ws::Opcode::Continuation) != inMessage_) {
          return protocolError(inMessage_ ? "new message inside a fragmented one" : "continuation of nothing");
        }
        const std::size_t limit = context_.config.maxMessageBytes;
        if (header.length > limit - std::min(limit, fragments_.size())) {
          in_.consume(header.size);
          skip_ = header.length;
          closeWith(kCloseTooBig, "message too large (limit " + std::to_string(limit) + " bytes)");
          continue;
        }
      }
      const std::size_t frameBytes = header.size + static_cast<std::size_t>(header.length);
      if (in_.size() < frameBytes) {
        wanted_ = frameBytes;
        return;
      }
      wanted_ = 0;
      char* payload = data + header.size;
      const std::size_t length = static_cast<std::size_t>(header.length);
      ws::unmask(payload, length, header.mask);
      if (ws::isControl(header.opcode)) {
        onControl(header.opcode, std::string_view(payload, length));
      } else if (header.fin && !inMessage_) {
        // The common case: a whole message in one frame, handled where it lies.
        onMessage(header.opcode == ws::Opcode::Text, std::string_view(payload, length));
      } else {
        if (!inMessage_) messageIsText_ = header.opcode == ws::Opcode::Text;
        inMessage_ = !header.fin;
        fragments_.append(payload, length);
        if (header.fin) {
          std::string message = std::move(fragments_);
          fragments_ = std::string();
          onMessage(messageIsText_, message);
        }
      }
      in_.consume(frameBytes);
    }
  }

  void onMessage(bool text, std::string_view message) {
    // The answer to the challenge is part of joining, not one of the client's messages: it
    // is not charged against the message rate.
    if (awaitingProof_ && text && ws::isValidUtf8(message)) {
      if (auto envelope = parseEnvelope(message); envelope && envelope->type == "proof") {
        return onProof(*envelope);
      }
    }
    if (!rate_.allow(std::chrono::steady_clock::now())) {
      return closeWith(kClosePolicy, "too many messages (limit " +
                                         std::to_string(context_.config.maxMessagesPerSecond) +
                                         " per second)");
    }
    // Clients send text frames; a binary message is not a signaling message.
    if (!text) return;
    if (!ws::isValidUtf8(message)) return closeWith(kCloseBadData, "text message not UTF-8");
    auto envelope = parseEnvelope(message);
    if (!envelope) return;
    if (awaitingProof_) return holdUntilProven(message);
    context_.hub.route(*this, *envelope);
  }

  void onControl(ws::Opcode opcode, std::string_view payload) {
    switch (opcode) {
      case ws::Opcode::Ping:
        enqueue(ws::Opcode::Pong, std::make_shared<const std::string>(payload));
        return;
      case ws::Opcode::Close: {
        if (closing_) return finish("");  // the answer to our close: the handshake is complete
        if (payload.size() == 1) return protocolError("close frame of one byte");
        if (payload.size() >= 2) {
          const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                       static_cast<std::uint8_t>(payload[1]));
          if (!ws::isValidCloseCode(code)) return protocolError("close code not allowed");
          if (!ws::isValidUtf8(payload.substr(2))) return protocolError("close reason not UTF-8");
        }
        // Answer with the same status, then end the connection once the answer is out.
        peerClosed_ = true;
        auto answer = std::make_shared<const std::string>(payload.substr(0, std::min<std::size_t>(2, payload.size())));
        queue_.clear();
        queuedBytes_ = answer->size();
        queue_.push_back({ws::Opcode::Close, std::move(answer)});
        closing_ = true;
        closeReason_ = "closed by client";
        startCloseTimer();
        flush();
        return;
      }
      default:
        return;  // pongs only show the client is there, which every read already does
    }
  }

  // After a malformed frame nothing that follows can be read as frames: the close goes out and
  // the connection ends once it is written, without waiting for an answer.
  void protocolError(std::string_view what) {
    unreadable_ = true;
    in_.consume(in_.size());
    closeWith(kCloseProtocolError, "");
    if (!finished_) closeReason_ = "protocol error: " + std::string(what);
  }

  // Sends a close frame and waits (up to the handshake time-out) for the client's answer.
  void closeWith(std::uint16_t code, const std::string& reason) {
    if (closing_ || finished_) return;
    closing_ = true;
    closeReason_ = reason;
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason.substr(0, 123));
    // Frames not yet written are dropped: the close goes out right after a write under way.
    queue_.clear();
    queuedBytes_ = payload.size();
    queue_.push_back({ws::Opcode::Close, std::make_shared<const std::string>(std::move(payload))});
    startCloseTimer();
    flush();
    // An admitted connection is reading already (or about to, at the end of the read handler
    // that got here); one that never was must read to see the answer.
    if (!admitted_) readMore();
  }

  // ---- time-outs: one timer per connection, re-armed per tick and never per message.

  void startIdleTimer() {
    const auto idle = context_.config.idleTimeout;
    if (idle.count() <= 0) return;
    timer_.expires_after(idle / 2);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->finished_ || self->closing_) return;
      self->onIdleTick();
    });
  }

  // Every half idle time: silence earns a ping, and silence through the next half ends the
  // connection (pongs and every other frame count as the client being there).
  void onIdleTick() {
    if (heard_) {
      heard_ = false;
      pingSent_ = false;
    } else if (!pingSent_) {
      pingSent_ = true;
      enqueue(ws::Opcode::Ping, std::make_shared<const std::string>());
    } else {
      return finish("idle timeout");
    }
    startIdleTimer();
  }

  void startCloseTimer() {
    timer_.expires_after(context_.config.handshakeTimeout);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->finish("");
    });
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
    timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  // Buffers above this are given back once empty.
  static constexpr std::size_t kKeptBufferBytes = 64 * 1024;

  ServerContext& context_;
  Stream stream_;
  net::steady_timer timer_;
  AddressLimiter::Slot slot_;
  const std::string address_;
  // Everything below is used on the connection's executor only.
  std::optional<websocket::stream<Stream&>> handshake_;
  UpgradeClaim claim_;
  std::string nonce_;               // the challenge under way; cleared once answered
  bool awaitingProof_ = false;      // the challenge is sent and not yet answered
  bool joinPending_ = false;        // the proof is in; the hub is finding the code
  std::vector<std::string> held_;   // messages that came before the proof
  std::size_t heldBytes_ = 0;
  MessageRateLimiter rate_;
  beast::flat_buffer in_;           // bytes read and not yet handled
  std::size_t wanted_ = 0;          // bytes the frame at the front of in_ needs in all
  std::uint64_t skip_ = 0;          // bytes of a dropped frame still to come
  std::string fragments_;           // the message so far, when it comes in several frames
  bool inMessage_ = false;
  bool messageIsText_ = false;
  std::deque<Outgoing> queue_;      // frames not yet handed to a write
  std::string out_;                 // the frames of the write under way
  std::size_t queuedBytes_ = 0;     // payload bytes queued or being written
  bool reading_ = false;
  bool writing_ = false;
  bool flushScheduled_ = false;
  bool admitted_ = false;
  bool closing_ = false;            // a close frame is queued or sent
  bool closeSent_ = false;
  bool peerClosed_ = false;         // the client started the close handshake
  bool unreadable_ = false;         // a malformed frame came: the rest of the stream is dropped
  bool finished_ = false;
  bool heard_ = false;              // anything read since the last idle tick
  bool pingSent_ = false;
  std::string closeReason_;
};

}  // namespace

UpgradeClaim upgradeClaimOf(const UpgradeRequest& request) {
  const auto pick = [&](std::string_view key, std::string_view header) {
    std::string value = queryValue(request.target(), key);
    if (trimSpace(value).empty()) value = std::string(request[header]);
    return value;
  };
  UpgradeClaim claim;
  const std::string keyHex = trimSpace(pick("key", "X-Device-Key"));
  std::string key;
  if (keyHex.size() == 2 * kDeviceKeyBytes && fromHex(keyHex, key)) claim.publicKey = std::move(key);
  claim.claimedCode = sanitizeDeviceID(pick("id", "X-Client-ID"));
  return claim;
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
