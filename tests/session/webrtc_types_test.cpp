#include "session/webrtc_types.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace parlune {
namespace {

TEST(StackIceServers, UdpModeKeepsTheFirstStunServerAndEveryTurnURL) {
  const auto stack = toStackIceServers({
      {{"stun:stun1.example.net:19302"}, "", ""},
      {{"stun:stun2.example.net:19302"}, "", ""},
      {{"turn:turn.example.net:3478?transport=udp", "turn:turn.example.net:53?transport=udp"},
       "user",
       "0123abcd"},
  });
  ASSERT_TRUE(stack.ok()) << stack.error();
  EXPECT_EQ(stack->stunServer, "stun://stun1.example.net:19302");
  EXPECT_EQ(stack->turnServers,
            (std::vector<std::string>{"turn://user:0123abcd@turn.example.net:3478?transport=udp",
                                      "turn://user:0123abcd@turn.example.net:53?transport=udp"}));
  EXPECT_EQ(stack->relayTransport, "udp");
}

TEST(StackIceServers, TcpModeReachesEveryRelayOverTcp) {
  const auto stack = toStackIceServers(
      {{{"turn:t.example.net:3478?transport=tcp", "turns:t.example.net:5349?transport=tcp",
         "turn:t.example.net:80?transport=tcp", "turns:t.example.net:443?transport=tcp"},
        "u",
        "c"}});
  ASSERT_TRUE(stack.ok()) << stack.error();
  EXPECT_EQ(stack->stunServer, "");
  ASSERT_EQ(stack->turnServers.size(), 4u);
  EXPECT_EQ(stack->turnServers[1], "turns://u:c@t.example.net:5349?transport=tcp");
  EXPECT_EQ(stack->relayTransport, "tcp");
}

TEST(StackIceServers, CredentialsAreEscapedAndPortsDefaulted) {
  struct Case {
    RtcIceServer server;
    std::string turn;
  };
  const Case cases[] = {
      {{{"turn:h"}, "a:b@c", "p/q%"}, "turn://a%3Ab%40c:p%2Fq%25@h:3478"},
      {{{"turns:h?transport=tcp"}, "u", "p"}, "turns://u:p@h:5349?transport=tcp"},
      {{{"turn:[::1]:4000?transport=udp"}, "u", "p"}, "turn://u:p@[::1]:4000?transport=udp"},
      {{{" TURN://h:1 "}, "u", "p"}, "turn://u:p@h:1"},
  };
  for (const auto& c : cases) {
    const auto stack = toStackIceServers({c.server});
    ASSERT_TRUE(stack.ok()) << stack.error();
    ASSERT_EQ(stack->turnServers.size(), 1u);
    EXPECT_EQ(stack->turnServers[0], c.turn);
  }
  const auto mixed = toStackIceServers(
      {{{"turn:h?transport=udp", "turn:h?transport=tcp", "turn:h?transport=udp"}, "u", "p"}});
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed->relayTransport, "") << "no single transport for a mixed list";
}

TEST(StackIceServers, BadServersAreRefusedWithTheirURL) {
  struct Case {
    RtcIceServer server;
    std::string error;
  };
  const Case cases[] = {
      {{{"http://h:80"}, "u", "p"}, "invalid ICE server URL \"http://h:80\": unsupported scheme"},
      {{{"turn:h:3478?transport=tcp"}, "", "p"},
       "TURN server \"turn:h:3478?transport=tcp\" needs a user name and a credential"},
      {{{"turn:h:99999"}, "u", "p"}, "invalid ICE server URL \"turn:h:99999\": bad port"},
      {{{"turn:h:x"}, "u", "p"}, "invalid ICE server URL \"turn:h:x\": bad port"},
      {{{"turn:h?transport=sctp"}, "u", "p"},
       "invalid ICE server URL \"turn:h?transport=sctp\": unsupported query"},
      {{{"stun:h?transport=tcp"}, "", ""},
       "invalid ICE server URL \"stun:h?transport=tcp\": a STUN URL takes no transport"},
      {{{"turn:"}, "u", "p"}, "invalid ICE server URL \"turn:\": no host"},
      {{{"turn:evil@h"}, "u", "p"}, "invalid ICE server URL \"turn:evil@h\": bad host"},
      {{{"stun.example.net"}, "", ""}, "invalid ICE server URL \"stun.example.net\": no scheme"},
  };
  for (const auto& c : cases) {
    const auto stack = toStackIceServers({c.server});
    ASSERT_FALSE(stack.ok()) << c.server.urls[0];
    EXPECT_EQ(stack.error(), c.error);
  }
}

TEST(IceCandidateInit, ParsesTheBrowserForm) {
  const auto parsed = parseIceCandidateInit(
      R"({"candidate":"candidate:1 1 UDP 2122260223 10.77.0.1 50000 typ host","sdpMid":"0",)"
      R"("sdpMLineIndex":0,"usernameFragment":"Ab1x"})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->candidate, "candidate:1 1 UDP 2122260223 10.77.0.1 50000 typ host");
  EXPECT_EQ(parsed->sdpMid, std::optional<std::string>("0"));
  EXPECT_EQ(parsed->sdpMLineIndex, std::optional<std::uint16_t>(0));
  EXPECT_EQ(parsed->usernameFragment, std::optional<std::string>("Ab1x"));
  EXPECT_EQ(parsed->type(), "host");
  EXPECT_EQ(parsed->transport(), "udp");
}

TEST(IceCandidateInit, AcceptsNullsPrefixAndEndOfCandidates) {
  const auto minimal =
      parseIceCandidateInit(R"({"candidate":"a=candidate:2 1 tcp 5 1.2.3.4 9 typ relay",)"
                            R"("sdpMid":null,"sdpMLineIndex":3,"usernameFragment":null})");
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_EQ(minimal->candidate, "candidate:2 1 tcp 5 1.2.3.4 9 typ relay");
  EXPECT_FALSE(minimal->sdpMid.has_value());
  EXPECT_FALSE(minimal->usernameFragment.has_value());
  EXPECT_EQ(minimal->type(), "relay");
  EXPECT_EQ(minimal->transport(), "tcp");

  const auto end = parseIceCandidateInit(R"({"candidate":"","sdpMid":"0"})");
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end->candidate, "");
}

TEST(IceCandidateInit, RefusesWhatIsNotACandidate) {
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "ICE candidate is not valid JSON"},
      {"[1,2]", "ICE candidate is not a JSON object"},
      {R"({"candidate":7})", "ICE candidate member \"candidate\" has the wrong type"},
      {R"({"candidate":"candidate:x","sdpMid":0})",
       "ICE candidate member \"sdpMid\" has the wrong type"},
      {R"({"candidate":"candidate:x","sdpMLineIndex":-1})",
       "ICE candidate member \"sdpMLineIndex\" has the wrong type"},
      {R"({"candidate":"candidate:x","sdpMLineIndex":70000})",
       "ICE candidate member \"sdpMLineIndex\" has the wrong type"},
      {R"({"candidate":"candidate:x","usernameFragment":true})",
       "ICE candidate member \"usernameFragment\" has the wrong type"},
      {R"({"candidate":"1 1 udp 5 1.2.3.4 9 typ host"})",
       "ICE candidate \"1 1 udp 5 1.2.3.4 9 typ host\" does not start with \"candidate:\""},
  };
  for (const auto& [json, error] : cases) {
    const auto parsed = parseIceCandidateInit(json);
    ASSERT_FALSE(parsed.ok()) << json;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(IceCandidateInit, EncodesEveryMemberInOrder) {
  IceCandidateInit candidate{"candidate:1 1 udp 1 127.0.0.1 5 typ host", "video0", 1, "uf"};
  EXPECT_EQ(candidate.toJson(),
            R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5 typ host","sdpMid":"video0",)"
            R"("sdpMLineIndex":1,"usernameFragment":"uf"})");
  candidate.sdpMid.reset();
  candidate.usernameFragment.reset();
  const auto back = parseIceCandidateInit(candidate.toJson());
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->sdpMid.has_value());
  EXPECT_EQ(back->sdpMLineIndex, std::optional<std::uint16_t>(1));
  EXPECT_NE(candidate.toJson().find(R"("sdpMid":null)"), std::string::npos);
}

TEST(LocalAddresses, ComeFromTheEnvironmentTrimmed) {
  {
    testing::ScopedEnv env(kLocalAddressesEnv, std::string(" 127.0.0.1, ,10.77.0.1 "));
    EXPECT_EQ(localAddressesFromEnvironment(),
              (std::vector<std::string>{"127.0.0.1", "10.77.0.1"}));
  }
  testing::ScopedEnv unset(kLocalAddressesEnv, std::nullopt);
  EXPECT_TRUE(localAddressesFromEnvironment().empty());
}

}  // namespace
}  // namespace parlune
