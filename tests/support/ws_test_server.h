#pragma once
// A small WebSocket server on 127.0.0.1 (a free port) for the signaling client's tests:
// it records every handshake (target with query, headers as received), sends scripted
// messages, records what it receives, and can misbehave on request. TLS with a given
// certificate and key turns it into a wss:// server.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace parlune::testing {

class WebSocketTestServer {
 public:
  struct Options {
    std::string certificateFile;  // TLS when both are set
    std::string privateKeyFile;
    // Text frames sent right after each accepted handshake.
    std::vector<std::string> greeting;
  };

  struct Handshake {
    std::string target;                                        // path and query as requested
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
    // The value of the header whose name is exactly `name` (empty when absent).
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
  };

  explicit WebSocketTestServer(Options options = {});
  ~WebSocketTestServer();
  WebSocketTestServer(const WebSocketTestServer&) = delete;
  WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

  int port() const { return port_; }
  // "ws://127.0.0.1:PORT/ws", or "wss://HOST:PORT/ws" with TLS.
  std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/ws") const;

  // Changes the greeting for later connections.
  void setGreeting(std::vector<std::string> greeting);
  // Later connections: the upgrade request is read, then the socket is closed unanswered.
  void setCloseDuringHandshake(bool enabled);

  std::vector<Handshake> handshakes() const;
  bool waitForHandshakes(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t tcpConnections() const;  // accepted TCP connections, handshake or not
  bool waitForTcpConnections(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t openConnections() const;  // upgraded and not yet closed
  bool waitForOpenConnections(std::size_t count, std::chrono::milliseconds timeout) const;

  // To the newest open connection; returns false when there is none.
  bool sendText(const std::string& text);
  bool sendBinary(const std::string& bytes);
  bool sendPing();
  // Closes every open connection's socket at once (no closing handshake).
  void dropConnections();

  // Messages received from clients, in arrival order, with the opcode's kind.
  struct Received {
    bool text = true;
    std::string data;
  };
  std::vector<Received> received() const;
  bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t pongs() const;  // pongs received in answer to sendPing

  struct State;

 private:
  std::shared_ptr<State> state_;
  int port_ = 0;
};

}  // namespace parlune::testing
