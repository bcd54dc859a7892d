#pragma once
// SIGTERM and SIGINT as a stop request: the service manager stops the headless host with
// SIGTERM, and a window process closes its window the same way.

#include <stop_token>

namespace parlune {

// Blocks SIGTERM and SIGINT in the calling thread (call it in main before any thread
// starts, so every thread inherits the mask) and returns a token that a watcher thread
// stops when one of them arrives. Later calls return the same token.
std::stop_token stopOnTerminationSignals();

}  // namespace parlune
