#pragma once
// The WebSocket to the signaling server: ws:// or wss:// (system CA store, host name
// verification), optionally through an HTTP CONNECT proxy from the environment. After the
// handshake one internal thread runs the socket; reads, writes and close come from any
// thread. Pings from the server are answered while a read is waiting.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace parlune {

// Largest message taken from the server. Signaling messages are a few kilobytes (session
// descriptions, candidates); the bound keeps a misbehaving server from exhausting memory.
inline constexpr std::size_t kMaxSignalingMessageBytes = 4 * 1024 * 1024;

struct WebSocketDialRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, in this order
  std::chrono::milliseconds handshakeTimeout{45000};         // resolve to upgrade, all steps
  std::size_t maxMessageBytes = kMaxSignalingMessageBytes;
};

class SignalingConnection {
 public:
  // Dials and completes the WebSocket handshake; a stop request cancels the attempt.
  static Result<std::shared_ptr<SignalingConnection>> dial(const WebSocketDialRequest& request,
                                                           std::stop_token cancel = {});
  ~SignalingConnection();
  SignalingConnection(const SignalingConnection&) = delete;
  SignalingConnection& operator=(const SignalingConnection&) = delete;

  // Waits for the next whole message, text or binary, without a deadline. One reader at a time.
  Result<std::string> read();
  // Writes the text as one text frame; writes of several threads follow one another.
  Status writeText(const std::string& text);
  // Closes the network connection at once (no closing handshake): a waiting read or write
  // fails. Any thread, any number of times.
  void close();

  struct Impl;

 private:
  explicit SignalingConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlune
