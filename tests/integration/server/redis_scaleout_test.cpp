// Two parlune-server instances sharing one real redis-server: messages cross instances,
// codes stay unique across them, and the codes of a dead instance are freed in seconds.

#include <gtest/gtest.h>

#include "core/text.h"
#include "server_test_util.h"

namespace parlune::testing {
namespace {

class RedisScaleOut : public ::testing::Test {
 protected:
  std::vector<std::string> flags() const { return {"--redis", redis_.url(), "--presence-ttl", "3"}; }

  bool codeRegistered(const std::string& code) const {
    const ProcessResult exists =
        runProcess({"redis-cli", "-p", std::to_string(redis_.port()), "EXISTS", "parlune:code:" + code});
    return trimSpace(exists.out) == "1";
  }

  RedisProcess redis_;
  ParluneServerProcess first_{flags()};
  ParluneServerProcess second_{flags()};
};

TEST_F(RedisScaleOut, ClientsOnDifferentInstancesReachEachOther) {
  Joined viewer = joinAs(first_.port(), "scale-viewer");
  Joined host = joinAs(second_.port(), "scale-host");
  EXPECT_EQ(viewer.code, derivedCode("scale-viewer"));
  EXPECT_EQ(host.code, derivedCode("scale-host"));
  const std::string payload = R"({"sdp":"v=0\r\n","n":1.5e3})";
  ASSERT_TRUE(viewer.client->send(R"({"type":"offer","from":"FORGED00","to":")" + host.code +
                                  R"(","payload":)" + payload + "}"));
  EXPECT_EQ(host.client->read().value_or(""), R"({"type":"offer","from":")" + viewer.code + R"(","to":")" +
                                                  host.code + R"(","payload":)" + payload + "}");
  ASSERT_TRUE(host.client->send(R"({"type":"answer","to":")" + viewer.code + R"(","payload":{"sdp":"a"}})"));
  const Json answer = viewer.client->readJson();
  EXPECT_EQ(answer.value("type", ""), "answer");
  EXPECT_EQ(answer.value("from", ""), host.code);
  // Nobody holds this code on either instance.
  ASSERT_TRUE(viewer.client->send(R"({"type":"offer","to":"NOPE2345"})"));
  EXPECT_EQ(viewer.client->readJson(),
            Json::parse(R"({"type":"error","payload":{"reason":"peer_not_found","id":"NOPE2345"}})"));
}

TEST_F(RedisScaleOut, CodesStayUniqueAcrossInstances) {
  Joined owner = joinAs(first_.port(), "unique-owner");
  // Another installation claiming the owner's code on the other instance gets a fresh one.
  Joined thief = joinAs(second_.port(), "unique-thief", owner.code);
  EXPECT_TRUE(isCodeShaped(thief.code));
  EXPECT_NE(thief.code, owner.code);
  // The same installation reconnecting on the other instance takes its code over there,
  // and its older connection on the first instance is closed.
  Joined moved = joinAs(second_.port(), "unique-owner");
  EXPECT_EQ(moved.code, owner.code);
  const WsCloseInfo closed = owner.client->waitClosed();
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.reason, "replaced by a newer connection of this installation");
  // Messages for the code now reach the newer connection, from either instance.
  Joined viewer = joinAs(first_.port(), "unique-viewer");
  ASSERT_TRUE(viewer.client->send(R"({"type":"offer","to":")" + owner.code + R"("})"));
  EXPECT_EQ(moved.client->readJson().value("from", ""), viewer.code);
}

TEST_F(RedisScaleOut, CodesOfADeadInstanceAreReleasedWithinSeconds) {
  Joined host = joinAs(first_.port(), "doomed-host");
  Joined viewer = joinAs(second_.port(), "survivor-viewer");
  ASSERT_TRUE(codeRegistered(host.code));
  first_.stop(SIGKILL);
  // Nothing refreshes the entry any more: it is gone within the presence time-to-live (3 s).
  const auto killed = std::chrono::steady_clock::now();
  while (codeRegistered(host.code) && std::chrono::steady_clock::now() - killed < 8s) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(codeRegistered(host.code));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 6s);
  ASSERT_TRUE(viewer.client->send(R"({"type":"offer","to":")" + host.code + R"("})"));
  EXPECT_EQ(viewer.client->readJson().value("type", ""), "error");
  // The installation gets its code back on the surviving instance; the survivor's own code
  // is still registered (its instance keeps refreshing it).
  Joined back = joinAs(second_.port(), "doomed-host");
  EXPECT_EQ(back.code, host.code);
  EXPECT_TRUE(codeRegistered(viewer.code));
}

TEST_F(RedisScaleOut, GracefulStopReleasesCodesAtOnce) {
  Joined host = joinAs(first_.port(), "leaving-host");
  ASSERT_TRUE(codeRegistered(host.code));
  EXPECT_EQ(first_.stop(SIGTERM), 0);
  EXPECT_FALSE(codeRegistered(host.code));
}

TEST_F(RedisScaleOut, RegistryHoldsNoInstallIDs) {
  Joined host = joinAs(first_.port(), "private-install-id");
  const ProcessResult value =
      runProcess({"redis-cli", "-p", std::to_string(redis_.port()), "GET", "parlune:code:" + host.code});
  ASSERT_EQ(value.exitCode, 0);
  EXPECT_FALSE(trimSpace(value.out).empty());
  EXPECT_EQ(value.out.find("private-install-id"), std::string::npos) << value.out;
}

}  // namespace
}  // namespace parlune::testing
