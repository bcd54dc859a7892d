#pragma once
// One signaling connection as the hub sees it. The hub calls these from any thread; an
// implementation hands the work to its connection's own executor.

#include <cstdint>
#include <memory>
#include <string>

namespace parlune::server {

class SignalingHub;

// WebSocket close codes the server ends connections with.
inline constexpr std::uint16_t kCloseGoingAway = 1001;     // shutdown
inline constexpr std::uint16_t kCloseProtocolError = 1002; // a malformed frame
inline constexpr std::uint16_t kCloseBadData = 1007;       // a text message that is not UTF-8
inline constexpr std::uint16_t kClosePolicy = 1008;        // a limit, or the code taken over
inline constexpr std::uint16_t kCloseTooBig = 1009;        // message over the size limit
inline constexpr std::uint16_t kCloseTryAgainLater = 1013; // the shared registry is unavailable

class Peer {
 public:
  virtual ~Peer() = default;

  // Queues one message for the client.
  virtual void deliver(std::shared_ptr<const std::string> message) = 0;
  // The connection is reachable under code(): greet the client and start reading.
  virtual void admit(bool derivedCode) = 0;
  // Ends the connection with a WebSocket close code and a reason the client can read.
  virtual void dismiss(std::uint16_t closeCode, std::string reason) = 0;

  // Set by the hub before admit() and never changed afterwards.
  const std::string& code() const { return code_; }
  std::uint64_t connectionID() const { return connectionID_; }

 private:
  friend class SignalingHub;
  std::string code_;
  std::uint64_t connectionID_ = 0;
  std::string installTag_;  // guarded by the hub's lock until admitted
  bool left_ = false;       // guarded by the hub's lock
};

}  // namespace parlune::server
