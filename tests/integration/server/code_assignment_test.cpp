// How the server assigns codes: an installation keeps its derived code across reconnects,
// a claim of someone else's code gets a fresh one, and no two installations share a code.

#include <gtest/gtest.h>

#include <set>

#include "server_test_util.h"

namespace parlune::testing {
namespace {

class CodeAssignment : public ::testing::Test {
 protected:
  ParluneServerProcess server_;
};

TEST_F(CodeAssignment, SameInstallationKeepsItsCodeAcrossReconnects) {
  std::string first;
  {
    Joined host = joinAs(server_.port(), "steady-install");
    first = host.code;
  }
  ASSERT_TRUE(server_.waitForLog("disconnect " + first));
  Joined again = joinAs(server_.port(), "steady-install");
  EXPECT_EQ(again.code, first);
  EXPECT_EQ(first, derivedCode("steady-install"));
}

TEST_F(CodeAssignment, NewerConnectionOfTheSameInstallationTakesOverAndTheOlderIsClosed) {
  Joined older = joinAs(server_.port(), "twice-install");
  Joined newer = joinAs(server_.port(), "twice-install");
  EXPECT_EQ(newer.code, older.code);
  const WsCloseInfo closed = older.client->waitClosed();
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.code, 1008);
  EXPECT_EQ(closed.reason, "replaced by a newer connection of this installation");
  // Messages to the code reach the newer connection.
  Joined viewer = joinAs(server_.port(), "twice-viewer");
  ASSERT_TRUE(viewer.client->send(R"({"type":"offer","to":")" + newer.code + R"("})"));
  EXPECT_EQ(newer.client->readJson().value("from", ""), viewer.code);
}

TEST_F(CodeAssignment, ClaimsThatAreNotTheInstallationsOwnGetAFreshCode) {
  Joined owner = joinAs(server_.port(), "owner-install");
  struct Case {
    const char* name;
    std::string install;
    std::string claim;
  };
  const std::vector<Case> cases = {
      {"another installation claims the owner's code", "thief-install", owner.code},
      {"a claim without an install ID", "", owner.code},
      {"a claim of a free code that is not derived from the install ID", "honest-install", "ABCDEFGH"},
      {"no claim at all", "quiet-install", ""},
      {"nothing at all", "", ""},
  };
  std::set<std::string> codes = {owner.code};
  std::vector<Joined> keep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Joined joined = joinAs(server_.port(), c.install, c.claim);
    EXPECT_TRUE(isCodeShaped(joined.code)) << joined.code;
    EXPECT_TRUE(codes.insert(joined.code).second) << "code handed out twice: " << joined.code;
    EXPECT_NE(joined.code, "ABCDEFGH");
    keep.push_back(std::move(joined));
  }
  // The owner was not disturbed and is still reachable under its code.
  ASSERT_TRUE(keep[0].client->send(R"({"type":"offer","to":")" + owner.code + R"("})"));
  EXPECT_EQ(owner.client->readJson().value("from", ""), keep[0].code);
  EXPECT_TRUE(keep[0].client->read(300ms) == std::nullopt);
}

TEST_F(CodeAssignment, ClaimIsCleanedLikeTheProgramCleansIt) {
  const std::string code = derivedCode("clean-install");
  std::string lower;
  for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Joined joined = joinAs(server_.port(), "Clean-Install", lower.substr(0, 4) + "-" + lower.substr(4));
  EXPECT_EQ(joined.code, code);
}

TEST_F(CodeAssignment, ManyInstallationsNeverShareACode) {
  std::set<std::string> codes;
  std::vector<Joined> keep;
  for (int i = 0; i < 40; ++i) {
    // Half claim their own code, half claim the first installation's code.
    const std::string install = "crowd-" + std::to_string(i);
    Joined joined = joinAs(server_.port(), install, i % 2 == 0 ? derivedCode(install) : derivedCode("crowd-0"));
    ASSERT_TRUE(isCodeShaped(joined.code));
    EXPECT_TRUE(codes.insert(joined.code).second) << joined.code;
    keep.push_back(std::move(joined));
  }
}

}  // namespace
}  // namespace parlune::testing
