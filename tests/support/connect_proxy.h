#pragma once
// An HTTP CONNECT proxy on 127.0.0.1 (a free port) for tests. Every tunnel goes to the
// one loopback port given, whatever host the client asked for, so a client can name a
// remote-looking host while all traffic stays on this machine.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlune::testing {

class ConnectProxy {
 public:
  // With requiredAuthorization set, a CONNECT without exactly that Proxy-Authorization
  // value is answered 407.
  explicit ConnectProxy(int targetPort, std::string requiredAuthorization = {});
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // The request heads received (request line and headers, up to the blank line).
  std::vector<std::string> requests() const;

 private:
  void acceptLoop();
  void serve(int client);

  int targetPort_;
  std::string requiredAuthorization_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
  std::vector<std::jthread> tunnels_;  // guarded by mu_
  std::vector<int> openFds_;           // guarded by mu_
  std::jthread acceptor_;
};

}  // namespace parlune::testing
