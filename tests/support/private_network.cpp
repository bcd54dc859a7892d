/*
 * Runs the current gtest test again under unshare, through a shell that sets up the new
 * namespace's interfaces and then turns into the test program. The marker variable, set to 1 for
 * the child, makes the same call return false there, so the nesting stops after one level.
 */
#include "support/private_network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace parlune::testing {
namespace {

constexpr const char* kInsideMarker = "PARLUNE_TEST_PRIVATE_NETWORK";

std::string ownExecutable() {
  char path[4096];
  // readlink adds no terminating zero, so the length goes into the string with the bytes.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

std::string setupScript(PrivateNetwork kind) {
  // A new namespace starts with its loopback down. Under set -e a failing ip command ends the
  // shell with an error, so the test does not run on a half-made network.
  std::string script = "set -e; ip link set lo up; ";
  if (kind == PrivateNetwork::WithInterface) {
    script += std::string("ip link add v0 type veth peer name v1; ") + "ip addr add " +
              kPrivateNetworkAddress +
              "/24 dev v0; ip addr add 10.77.0.2/24 dev v1; "
              "ip link set v0 up; ip link set v1 up; "
              "ip route add default via 10.77.0.2 dev v0; ";
  }
  // sh -c takes the two arguments after the script as $0 (the executable) and $1 (the filter).
  // Through exec the test's exit code becomes the one that unshare returns.
  return script + "exec \"$0\" \"$1\"";
}

}  // namespace

bool runInPrivateNetwork(PrivateNetwork kind) {
  const char* marker = std::getenv(kInsideMarker);
  if (marker && std::string(marker) == "1") return false;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = "--gtest_filter=";
  filter.append(test->test_suite_name()).append(".").append(test->name());
  ProcessOptions options;
  options.env[kInsideMarker] = std::string("1");
  options.timeout = std::chrono::seconds(240);
  const auto result = runProcess(
      {"unshare", "--net", "sh", "-c", setupScript(kind), ownExecutable(), filter}, options);
  if (result.exitCode != 0) {
    ADD_FAILURE() << "the test failed in its private network namespace (exit " << result.exitCode
                  << "):\n"
                  << result.out << result.err;
  }
  return true;
}

}  // namespace parlune::testing
