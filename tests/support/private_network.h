#pragma once
// Tests whose WebRTC traffic must stay off the machine's real network, and which cannot
// keep it on loopback (Chromium gathers no loopback candidates), run inside a private
// network namespace: the test process runs the current test again under `unshare --net`
// and reports that run's outcome. Nothing sent inside the namespace can leave it.

namespace parlune::testing {

enum class PrivateNetwork {
  LoopbackOnly,
  // Also a veth pair: this side kPrivateNetworkAddress/24, with a default route through
  // its peer (browsers gather no candidate at all without a default route).
  WithInterface,
};

inline constexpr const char* kPrivateNetworkAddress = "10.77.0.1";

// Outside the namespace: runs the current test in a fresh private namespace, records a
// failure when it failed there, and returns true (the caller skips its own body).
// Inside: returns false, and the test runs.
bool runInPrivateNetwork(PrivateNetwork kind = PrivateNetwork::LoopbackOnly);

}  // namespace parlune::testing
