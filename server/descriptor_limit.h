#pragma once
// The process's descriptor limit: every connection holds one, so the server raises the soft
// limit to the hard one at start and keeps its total of connections below it. One spare
// descriptor is kept open so that, should the limit be reached anyway (Redis, downloads),
// a waiting connection can still be accepted and told the server is full instead of
// staying in the backlog and making the accept loop fail again at once.

#include <cstdint>

namespace parlune::server {

struct DescriptorLimit {
  std::uint64_t before = 0;  // the soft limit found at start
  std::uint64_t now = 0;     // the soft limit after raising it (to the hard limit)
};

// Raises RLIMIT_NOFILE's soft limit to its hard limit.
DescriptorLimit raiseDescriptorLimit();

// The total connections allowed: the configured number, else the descriptor limit less
// reserved (at least 1).
unsigned connectionLimitFor(unsigned configured, std::uint64_t descriptors, unsigned reserved);

class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  enum class TurnAway {
    Done,         // a waiting connection was answered 503 and closed
    NoneWaiting,  // no connection waits: the accept's "out of descriptors" was no refusal
    Failed,       // one waits, but could not be taken (the spare could not be had)
  };

  // Out of descriptors: gives the spare one up, accepts one waiting connection from the
  // listening socket, answers it 503 and closes it, then takes the spare again.
  //
  // Linux takes the new connection's descriptor before it looks for a connection, so with
  // every descriptor in use accept fails with "too many open files" even when none waits
  // (an attacker who merely holds its connections keeps the server there). Such a failure
  // is told apart (NoneWaiting) and the spare is kept: it is not an error to log.
  TurnAway turnAwayOne(int listeningSocket);

 private:
  int fd_ = -1;
};

}  // namespace parlune::server
