#pragma once
// coturn on loopback for relay tests: long-term credentials, plain TCP and UDP on a free
// port, relaying between loopback addresses only. Started by the constructor (which waits
// until it accepts connections) and stopped with the object.

#include <cstdint>
#include <memory>
#include <string>

#include "support/background_process.h"
#include "support/test_support.h"

namespace parlune::testing {

class TurnServer {
 public:
  TurnServer(std::string user = "parlune", std::string password = "relay-secret");
  ~TurnServer();

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // "turn:127.0.0.1:PORT?transport=tcp" or "...=udp".
  std::string url(const std::string& transport) const;
  std::string log() const;

 private:
  std::string user_;
  std::string password_;
  TempDir folder_;
  std::uint16_t port_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace parlune::testing
