// The viewer's offer to a service host and the service peer's ICE servers per mode.

#include "session/service_offer.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "signaling/ice_config.h"
#include "support/test_support.h"

namespace parlune {
namespace {

// mode and sdp are compared only when ok is true.
struct ParseCase {
  const char* name;
  std::string payload;
  bool ok;
  std::string mode;
  std::string sdp;
};

TEST(ServiceOffer, ParseTakesPayloadsAndBareDescriptions) {
  // The payload form is tried first. Its mode is trimmed and lower-cased, so " TCP " counts as
  // tcp, while quic or a missing mode becomes udp. The bare form takes no mode from the text and
  // reads as udp even where the text says tcp.
  const std::vector<ParseCase> cases = {
      {"payload udp", R"({"mode":"udp","description":{"type":"offer","sdp":"v=0"},"password":"x"})",
       true, "udp", "v=0"},
      {"payload with a proof",
       R"({"mode":"tcp","description":{"type":"offer","sdp":"v=9"},"spake2":{"share":"QQ==","confirm":"Qg=="}})",
       true, "tcp", "v=9"},
      {"mode blanks and case", R"({"mode":" TCP ","description":{"type":"offer","sdp":"v=1"}})",
       true, "tcp", "v=1"},
      {"unknown mode is udp", R"({"mode":"quic","description":{"type":"offer","sdp":"v=2"}})", true,
       "udp", "v=2"},
      {"no mode is udp", R"({"description":{"type":"offer","sdp":"v=3"},"extra":[1]})", true, "udp",
       "v=3"},
      {"bare description", R"({"type":"offer","sdp":"v=4"})", true, "udp", "v=4"},
      // A payload whose description is empty is read again as a bare description.
      {"bare with mode ignored", R"({"mode":"tcp","type":"offer","sdp":"v=5"})", true, "udp",
       "v=5"},
      // A mistyped proof makes the payload unreadable, but the bare form still reads.
      {"bad payload, good bare", R"({"spake2":7,"type":"offer","sdp":"v=6"})", true, "udp", "v=6"},
      {"not json", "{nope", false, "", ""},
      {"bare with wrong sdp type", R"({"sdp":5})", false, "", ""},
      {"a list", "[1,2]", false, "", ""},
  };
  for (const ParseCase& c : cases) {
    auto parsed = parseServiceOffer(c.payload);
    // A mismatch ends the test here, and expected failures are skipped below, so parsed is
    // dereferenced only when it holds a value.
    ASSERT_EQ(parsed.ok(), c.ok) << c.name << ": " << (parsed.ok() ? "" : parsed.error());
    if (!c.ok) continue;
    EXPECT_EQ(parsed->mode, c.mode) << c.name;
    EXPECT_EQ(parsed->description.sdp, c.sdp) << c.name;
    EXPECT_EQ(parsed->description.type, "offer") << c.name;
  }
}

TEST(ServiceOffer, DecodeRejectsWrongTypesAndEncodeKeepsKeyOrder) {
  // The decoder knows only the payload form and has no bare fallback. "null" and "3" are valid
  // JSON but not objects, and a wrong type inside the proof rejects the whole payload.
  for (const std::string bad :
       {R"({"mode":1})", R"({"description":"x"})", R"({"requireConsent":"yes"})",
        R"({"spake2":"x"})", R"({"spake2":{"share":1}})", R"({"spake2":{"confirm":[]}})", "null",
        "3"}) {
    EXPECT_FALSE(decodeServiceOfferPayload(bad).ok()) << bad;
  }
  // The keys come in another order than the encoder writes, and the unknown x is ignored, so the
  // encoded text below shows the encoder's own order.
  auto decoded = decodeServiceOfferPayload(
      R"({"spake2":{"confirm":"Qg==","share":"QQ=="},"requireConsent":true,"description":{"sdp":"s","type":"offer"},"mode":"tcp","x":null})");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->Proof.share, "QQ==");
  EXPECT_EQ(decoded->Proof.confirm, "Qg==");
  EXPECT_TRUE(decoded->RequireConsent);
  // The flag is cleared to show that false is still written out rather than left away.
  decoded->RequireConsent = false;
  // What the service hands its widget: never the proof.
  EXPECT_EQ(encodeServiceOfferPayload(*decoded),
            R"({"mode":"tcp","description":{"type":"offer","sdp":"s"},"requireConsent":false})");
}

// The password no longer travels in an offer: a viewer that still sends it in the clear
// offers no proof.
TEST(ServiceOffer, AClearPasswordIsNoProof) {
  // The proof is missing, null or an empty object. All three decode without error and simply count
  // as not offered, so a caller has to ask offered() and not rely on decoding to fail.
  for (const std::string payload :
       {R"({"description":{"type":"offer","sdp":"s"},"password":"parola-123"})",
        R"({"description":{"type":"offer","sdp":"s"},"spake2":null,"password":"parola-123"})",
        R"({"description":{"type":"offer","sdp":"s"},"spake2":{}})"}) {
    auto decoded = decodeServiceOfferPayload(payload);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_FALSE(decoded->Proof.offered()) << payload;
    EXPECT_EQ(encodeServiceOfferPayload(*decoded).find("parola"), std::string::npos);
  }
}

TEST(ServiceOffer, IceServersPerMode) {
  // The variables are set before any configuration is built. std::nullopt leaves a variable
  // without a value, so the default applies.
  testing::ScopedEnv stun1(kServiceStunHostKey, "stun-a.test");
  testing::ScopedEnv stun2(kServiceStunHost2Key, std::nullopt);
  testing::ScopedEnv turn(kICETurnHostKey, "relay.test");
  testing::ScopedEnv user(kICETurnUsernameKey, "user");
  testing::ScopedEnv credential(kICETurnCredentialKey, "secret");

  const RtcConfiguration udp = serviceRtcConfiguration("udp");
  EXPECT_EQ(udp.iceTransportPolicy, IceTransportPolicy::All);
  // Two STUN servers and one TURN server, in that order. The order matters to the checks by index
  // here and in the test of the shipped credentials.
  ASSERT_EQ(udp.iceServers.size(), 3u);
  EXPECT_EQ(udp.iceServers[0].urls, std::vector<std::string>{"stun:stun-a.test:19302"});
  // The second STUN host falls back to the shipped one.
  EXPECT_EQ(udp.iceServers[1].urls, std::vector<std::string>{"stun:stun1.l.google.com:19302"});
  // STUN entries carry no credentials; the configured user and credential belong to the TURN entry
  // alone.
  EXPECT_TRUE(udp.iceServers[0].username.empty());
  EXPECT_EQ(udp.iceServers[2].urls, (std::vector<std::string>{"turn:relay.test:3478?transport=udp",
                                                              "turn:relay.test:53?transport=udp"}));
  EXPECT_EQ(udp.iceServers[2].username, "user");
  EXPECT_EQ(udp.iceServers[2].credential, "secret");

  // With the relay policy only relayed candidates are used, so the STUN servers are left out. The
  // single TURN entry offers plain TCP on 3478 and 80 and TLS (turns:) on 5349 and 443, and the
  // comparison fixes that order as well.
  const RtcConfiguration tcp = serviceRtcConfiguration("tcp");
  EXPECT_EQ(tcp.iceTransportPolicy, IceTransportPolicy::Relay);
  ASSERT_EQ(tcp.iceServers.size(), 1u);
  EXPECT_EQ(tcp.iceServers[0].urls,
            (std::vector<std::string>{
                "turn:relay.test:3478?transport=tcp", "turns:relay.test:5349?transport=tcp",
                "turn:relay.test:80?transport=tcp", "turns:relay.test:443?transport=tcp"}));
  EXPECT_EQ(tcp.iceServers[0].username, "user");
  // The stack takes these as they are (TURN over TCP and TLS, one STUN server in udp mode).
  EXPECT_TRUE(toStackIceServers(udp.iceServers).ok());
  auto stack = toStackIceServers(tcp.iceServers);
  ASSERT_TRUE(stack.ok()) << stack.error();
  // The converted form has one relay transport for the whole list, which matches the transport=tcp
  // that each URL above carries.
  EXPECT_EQ(stack->relayTransport, "tcp");
}

// Only length and alphabet are checked, so other values of the same form pass too.
TEST(ServiceOffer, ShippedTurnCredentialsHaveTheirForm) {
  testing::ScopedEnv user(kICETurnUsernameKey, std::nullopt);
  testing::ScopedEnv credential(kICETurnCredentialKey, std::nullopt);
  // A copy, because the configuration is a temporary that is gone after this line. Index 2 is the
  // TURN entry, behind the two STUN servers.
  const RtcIceServer turn = serviceRtcConfiguration("udp").iceServers[2];
  EXPECT_EQ(turn.username.size(), 64u);
  EXPECT_EQ(turn.credential.size(), 64u);
  // npos means that no character falls outside the lower-case hexadecimal digits. The user name is
  // checked for its length only.
  EXPECT_EQ(turn.credential.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace parlune
