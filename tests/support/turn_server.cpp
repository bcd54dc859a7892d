/*
 * Runs turnserver as a background process whose database, pid file and log live in the object's
 * temporary folder.
 */
#include "support/turn_server.h"

#include <stdexcept>

namespace parlune::testing {

TurnServer::TurnServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  port_ = freeLoopbackPort();
  const std::uint16_t cliPort = freeLoopbackPort();
  // turnserver refuses loopback peers unless told otherwise, hence --allow-loopback-peers. Its log
  // goes to standard output, which is collected in the file log() reads.
  process_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{
          "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
          "--allow-loopback-peers", "--lt-cred-mech", "--user=" + user_ + ":" + password_,
          "--realm=parlune-test", "--no-tls", "--no-dtls", "--no-cli",
          "--cli-port=" + std::to_string(cliPort), "--no-rfc5780",
          "--listening-port=" + std::to_string(port_), "--db=" + folder_.file("turndb"),
          "--pidfile=" + folder_.file("turnserver.pid"), "--log-file=stdout", "--simple-log"},
      folder_.file("turnserver.log"));
  // Waiting here lets callers use url() as soon as the object exists; on failure the log goes into
  // the exception, as the folder is removed with the object.
  if (!waitForLoopbackPort(port_, std::chrono::seconds(10))) {
    throw std::runtime_error("turnserver did not start: " + log());
  }
}

// The destructor body runs before the members are destroyed, so turnserver is stopped while its
// folder still exists.
TurnServer::~TurnServer() {
  process_->stop();
}

std::string TurnServer::url(const std::string& transport) const {
  return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=" + transport;
}

std::string TurnServer::log() const {
  return readFile(folder_.file("turnserver.log"));
}

}  // namespace parlune::testing
