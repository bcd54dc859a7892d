#include "update/debian_version.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

// Each pair with the answer `dpkg --compare-versions` gives (lt: -1, eq: 0, gt: 1).
struct OrderCase {
  const char* a;
  const char* b;
  int order;
};

class DebianVersionOrderTest : public ::testing::TestWithParam<OrderCase> {};

int sign(int value) {
  return (value > 0) - (value < 0);
}

TEST_P(DebianVersionOrderTest, OrdersLikeDpkg) {
  const OrderCase& c = GetParam();
  auto forward = compareDebianVersions(c.a, c.b);
  auto backward = compareDebianVersions(c.b, c.a);
  ASSERT_TRUE(forward.ok()) << forward.error();
  ASSERT_TRUE(backward.ok()) << backward.error();
  EXPECT_EQ(sign(forward.value()), c.order) << c.a << " vs " << c.b;
  EXPECT_EQ(sign(backward.value()), -c.order) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebianVersionOrderTest,
    ::testing::Values(
        // Plain numbers, compared as numbers, not as text.
        OrderCase{"1.0", "1.0", 0}, OrderCase{"1.0", "1.1", -1}, OrderCase{"1.10", "1.9", 1},
        OrderCase{"2.0.0", "10.0.0", -1}, OrderCase{"1.0.0", "0.9.0", 1},
        OrderCase{"1.01", "1.1", 0}, OrderCase{"1.0", "1.0.0", -1}, OrderCase{"9.8.7", "9.8.7", 0},
        // Epochs outweigh everything after them; a missing epoch is 0.
        OrderCase{"1:0.9", "2.0", 1}, OrderCase{"0:1.0", "1.0", 0},
        // Tildes sort before everything, even the end of the text.
        OrderCase{"1.0~rc1", "1.0", -1}, OrderCase{"1.0~~", "1.0~", -1},
        OrderCase{"1.0~", "1.0", -1}, OrderCase{"1.2.3-4~bpo", "1.2.3-4", -1},
        // Revisions: a missing one equals "0".
        OrderCase{"1.0-1", "1.0-2", -1}, OrderCase{"1.0", "1.0-0", 0}, OrderCase{"1.0-1", "1.0", 1},
        OrderCase{"1.0-1ubuntu1", "1.0-1", 1},
        // Letters after the end, other signs after letters, letters before digits' runs.
        OrderCase{"1.0a", "1.0", 1}, OrderCase{"1.0a", "1.0b", -1}, OrderCase{"1.0+", "1.0a", 1},
        OrderCase{"1.0.", "1.0a", 1}, OrderCase{"1.0a1", "1.0.1", -1},
        // Hyphens inside the upstream part: only the last one starts the revision.
        OrderCase{"1.0-beta-2", "1.0-beta-10", -1}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(DebianVersionParse, SplitsEpochUpstreamAndRevision) {
  auto version = parseDebianVersion("2:1.4-beta-3");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->epoch, 2u);
  EXPECT_EQ(version->upstream, "1.4-beta");
  EXPECT_EQ(version->revision, "3");
}

TEST(DebianVersionParse, RefusesWhatIsNotAVersion) {
  for (const char* bad : {"", "abc", "a1.0", ":1.0", "x:1.0", "1.0-", "1.0 beta", "1.0/2", "1:2:3",
                          "99999999999:1.0", "-1"}) {
    EXPECT_FALSE(parseDebianVersion(bad).ok()) << "\"" << bad << "\"";
  }
  EXPECT_FALSE(compareDebianVersions("1.0", "junk").ok());
}

}  // namespace
}  // namespace parlune
