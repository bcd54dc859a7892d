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
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

bool inPrivateNetwork() {
  const char* marker = std::getenv(kInsideMarker);
  return marker && std::string(marker) == "1";
}

bool runInPrivateNetwork() {
  if (inPrivateNetwork()) return false;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = "--gtest_filter=";
  filter.append(test->test_suite_name()).append(".").append(test->name());
  ProcessOptions options;
  options.env[kInsideMarker] = std::string("1");
  options.timeout = std::chrono::seconds(240);
  // Only the namespace's own loopback comes up: nothing sent there can leave it.
  const auto result =
      runProcess({"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"",
                  ownExecutable(), filter},
                 options);
  if (result.exitCode != 0) {
    ADD_FAILURE() << "the test failed in its private network namespace (exit " << result.exitCode
                  << "):\n"
                  << result.out << result.err;
  } else {
    std::cout << result.out;
  }
  return true;
}

}  // namespace parlune::testing
