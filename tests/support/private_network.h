#pragma once
// Tests whose WebRTC traffic must stay off the machine's real network run inside a
// private network namespace that has nothing but its own loopback interface: the test
// process runs the current test again under `unshare -n` and reports that run's outcome.

namespace parlune::testing {

// Outside the namespace: runs the current test in a fresh private namespace, records a
// failure when it failed there, and returns true (the caller skips its own body).
// Inside: returns false, and the test runs.
bool runInPrivateNetwork();

// True in the process that runs inside the private namespace.
bool inPrivateNetwork();

}  // namespace parlune::testing
