// Floods aimed at the server or at one client: many senders to one code are refused before
// they fill the honest receiver's send queue, and connections beyond the descriptor limit
// are turned away cleanly while the server keeps accepting.

#include <gtest/gtest.h>

#include <thread>

#include "server_test_util.h"

namespace parlune::testing {
namespace {

TEST(SignalingFloods, ManySendersToOneCodeAreRefusedAndTheReceiverStays) {
  ParluneServerProcess server({"--max-connections-per-address", "0"});
  Joined honest = joinAs(server.port(), "flooded-host");
  ASSERT_TRUE(honest.client);
  std::vector<Joined> senders;
  for (int i = 0; i < 100; ++i) senders.push_back(joinAs(server.port(), ""));
  // The honest client does not read meanwhile.
  EXPECT_GT(floodWithLargeOffers(senders, honest.code), 50);
  expectFloodedReceiverServed(server, honest);
}

// The server's descriptor limit is lowered for it (soft and hard, so that raising the soft
// one at start does not lift it): in both cases, past the limit a connection is answered
// or dropped at once, never left waiting, and once others close it is accepted again.
struct DescriptorCase {
  const char* name;
  std::vector<std::string> flags;
  bool answered503;  // a connection cap below the limit answers "server full" over HTTP
};

class DescriptorLimit : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorLimit, ConnectionsBeyondItAreTurnedAwayAndAcceptedAgainLater) {
  std::vector<std::string> flags = {"--max-connections-per-address", "0"};
  flags.insert(flags.end(), GetParam().flags.begin(), GetParam().flags.end());
  ParluneServerProcess server(flags, {}, 0, {"prlimit", "--nofile=96:96", "--"});
  ASSERT_TRUE(server.waitForLog("descriptor limit 96"));
  std::vector<std::unique_ptr<WsClient>> open;
  WsConnectResult refused;
  for (int i = 0; i < 120 && !refused.error.size() && refused.httpStatus == 0; ++i) {
    auto result = connectWebSocket(server.port());
    if (result.client) {
      open.push_back(std::move(result.client));
    } else {
      refused = std::move(result);
    }
  }
  ASSERT_FALSE(open.empty());
  EXPECT_LT(open.size(), 96u);
  ASSERT_TRUE(refused.httpStatus != 0 || !refused.error.empty()) << "no connection was turned away";
  if (GetParam().answered503) {
    EXPECT_EQ(refused.httpStatus, 503u);
    EXPECT_EQ(refused.httpBody, "server full: too many connections");
  }
  // The open connections still work.
  ASSERT_TRUE(open.front()->readJson().value("type", "") == "welcome");
  // Freed places are taken again.
  open.resize(open.size() - 5);
  bool accepted = false;
  for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
    accepted = connectWebSocket(server.port()).client != nullptr;
    if (!accepted) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(accepted) << server.log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorLimit,
    ::testing::Values(DescriptorCase{"CapFollowsTheLimit", {}, true},
                      DescriptorCase{"CapAboveTheLimit", {"--max-connections", "1000"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlune::testing
