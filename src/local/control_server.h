#pragma once
// The local control server: HTTP on a Unix-domain socket in the owner's runtime folder,
// through which the program's own processes on this machine reach their owner (the
// desktop application or the service). The kernel names each caller's user
// (local/control_access.h decides). Each connection is served on a thread of its own, so
// a request that waits for signaling holds up no other; a caller that sends nothing, or
// too slowly, is cut off, the number of open connections is capped (tighter for users
// that may not use the server), and running out of descriptors pauses accepting instead
// of ending it.

#include <chrono>
#include <memory>
#include <string>

#include "core/result.h"

namespace parlune {

class App;

struct ControlServerLimits {
  // How long a caller may take to send one whole request (and to read the answer).
  std::chrono::milliseconds requestTimeout{10000};
  int maxConnections = 64;
  // Connections of users that may not use the server without the owner's secret.
  int maxStrangerConnections = 8;
};

class ControlServer {
 public:
  // Listens at socketPath (empty: "control-PID-N.sock" in the owner's runtime folder,
  // core/private_folder.h) and serves the routes of local/control_routes.h for `app`.
  static Result<std::shared_ptr<ControlServer>> start(App& app, std::string socketPath = {},
                                                      ControlServerLimits limits = {});
  // Stops listening, ends the open connections, waits for their threads and removes the
  // socket.
  ~ControlServer();

  const std::string& socketPath() const;
  // The secret that processes started by the owner present instead of their user id.
  const std::string& secret() const;

  struct Impl;

 private:
  explicit ControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlune
