#pragma once
// Real servers and real clients for the tests of parlune-server: the built server binary
// and redis-server started on loopback with free ports, and WebSocket / HTTP clients on
// Boost.Beast (plain or TLS). Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/test_support.h"

namespace boost::asio::ssl {
class context;
}

namespace parlune::testing {

using namespace std::chrono_literals;

// A program running in the background with its output in a file; stopped at the end.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                    const std::map<std::string, std::string>& env = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int pid() const { return pid_; }
  // Sends the signal and waits up to the grace time; returns the exit code (-1: signalled
  // or killed after the grace time).
  int stop(int signal = 15, std::chrono::milliseconds grace = 10s);

 private:
  int pid_ = -1;
};

// A free TCP port on 127.0.0.1 (bound and released; good for a process started next).
unsigned short freeServerPort();

class ParluneServerProcess {
 public:
  // Starts build/server/parlune-server on 127.0.0.1 with the given flags, on that port (a
  // free one when 0), and waits until it listens. Fails the test (ADD_FAILURE) when it
  // does not start.
  // launcher, when given, runs the server (for example prlimit with its options).
  explicit ParluneServerProcess(const std::vector<std::string>& flags = {},
                                const std::map<std::string, std::string>& env = {},
                                unsigned short port = 0,
                                const std::vector<std::string>& launcher = {});

  unsigned short port() const { return port_; }
  std::string log() const { return readFile(logPath_); }
  // Waits until the log holds the text; false after the timeout.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = 5s) const;
  int stop(int signal = 15) { return process_->stop(signal); }
  // Sends a signal without waiting.
  void signal(int signal) const;

 private:
  TempDir dir_;
  std::string logPath_;
  std::unique_ptr<ServerProcess> process_;
  unsigned short port_ = 0;
};

class RedisProcess {
 public:
  RedisProcess();
  unsigned short port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  unsigned short port_ = 0;
  std::unique_ptr<ServerProcess> process_;
};

struct WsCloseInfo {
  bool closed = false;  // the connection ended within the wait
  std::uint16_t code = 0;
  std::string reason;
};

// A WebSocket client; every call waits at most its timeout.
class WsClient {
 public:
  virtual ~WsClient() = default;
  virtual bool send(const std::string& text, bool binary = false) = 0;
  // The next message; nothing on time-out or when the connection ended.
  virtual std::optional<std::string> read(std::chrono::milliseconds timeout = 5s) = 0;
  // Reads until the connection ends (discarding messages) and reports the close frame.
  virtual WsCloseInfo waitClosed(std::chrono::milliseconds timeout = 5s) = 0;

  // The next message as JSON (null on time-out or bad JSON).
  Json readJson(std::chrono::milliseconds timeout = 5s);
};

struct WsConnectOptions {
  std::string target = "/ws";
  std::map<std::string, std::string> headers;
  boost::asio::ssl::context* tls = nullptr;  // wss:// when set
  std::string serverName = "localhost";      // TLS server name and Host
  // The loopback address to connect from (127.0.0.2, ...), so that a test can play clients
  // of several addresses; the system's choice when empty.
  std::string sourceAddress;
};

struct WsConnectResult {
  std::unique_ptr<WsClient> client;  // empty when the handshake failed
  unsigned httpStatus = 0;           // the refusal's status when it failed
  std::string httpBody;
  std::string error;
};

WsConnectResult connectWebSocket(unsigned short port, const WsConnectOptions& options = {});

struct HttpAnswer {
  unsigned status = 0;  // 0: no answer
  std::string body;
  std::map<std::string, std::string> headers;
};

// One GET (or another method) on 127.0.0.1:port; the target is sent exactly as given.
HttpAnswer httpRequest(unsigned short port, const std::string& target, const std::string& method = "GET",
                       boost::asio::ssl::context* tls = nullptr);

}  // namespace parlune::testing
