#pragma once
// The local control server: HTTP on 127.0.0.1 with a port the system picks, through which
// the program's own processes on this machine reach their owner (the desktop application
// or the service). Each connection is served on a thread of its own, so a request that
// waits for signaling holds up no other. Requests from anyone else are refused with 403
// (local/control_access.h).

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"

namespace parlune {

class App;

class ControlServer {
 public:
  // Listens on 127.0.0.1:0 and serves the routes of local/control_routes.h for `app`.
  static Result<std::shared_ptr<ControlServer>> start(App& app);
  // Stops listening, ends the open connections and waits for their threads.
  ~ControlServer();

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  // The secret that processes started by the owner present instead of their user id.
  const std::string& secret() const;

  struct Impl;

 private:
  explicit ControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlune
