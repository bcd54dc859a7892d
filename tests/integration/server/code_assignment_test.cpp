// How the server assigns codes: an installation that proves its device key keeps the code
// derived from that key across reconnects; whoever cannot prove it (knowing the code, the
// public key, the machine's ID or an old proof is not enough) gets a fresh one and none of
// the owner's messages; no two installations share a code.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "server_test_util.h"

namespace parlune::testing {
namespace {

// Joins a real server process under named test installations and compares the code in each welcome
// with the one derived from the installation's key. Where claim and proof belong together, joinAs
// builds both from one name; where they must disagree, joinWithProof takes a target and a signer
// chosen separately. Connections are held open wherever a code has to stay taken, because a Joined
// owns its client. GoogleTest builds the fixture anew for each test, so no codes carry over
// between tests.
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
  // The host went out of scope above. Waiting until the server has logged the disconnect makes
  // this a true reconnect and not a takeover of a live connection.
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
  // The offer names no sender; the server fills in "from", which is how the receiver learns the
  // viewer's code.
  ASSERT_TRUE(viewer.client->send(R"({"type":"offer","to":")" + newer.code + R"("})"));
  EXPECT_EQ(newer.client->readJson().value("from", ""), viewer.code);
}

TEST_F(CodeAssignment, ClaimsThatAreNotTheInstallationsOwnGetAFreshCode) {
  Joined owner = joinAs(server_.port(), "owner-install");
  const std::string ownerKey = toHex(testKey("owner-install").publicKey());
  // The owner's earlier proof, as someone who watched it could send it again.
  const std::string ownerOldSignature = testKey("owner-install").signChallenge(owner.nonce).value();
  struct Case {
    const char* name;
    std::string target;
    std::map<std::string, std::string> headers;
    // Answers the challenge independently of what the target claims; joinWithProof calls it only
    // if the server sends one.
    ChallengeSigner signer;
  };
  const std::vector<Case> cases = {
      {"another installation claims the owner's code", joinTarget("thief-install", owner.code), {},
       signedBy("thief-install")},
      {"a claim without a key", joinTarget("", owner.code), {}, signedBy("thief-install")},
      {"the owner's public key and code, signed with another key", joinTarget("owner-install", owner.code),
       {}, signedBy("thief-install")},
      {"the owner's public key and code, with the owner's earlier proof replayed",
       joinTarget("owner-install", owner.code), {},
       [&](const std::string&) { return ownerOldSignature; }},
      {"the owner's public key and code, with a proof of nothing",
       joinTarget("owner-install", owner.code), {}, [](const std::string&) { return std::string(); }},
      {"the old form: the install ID the code used to be derived from, in the query",
       "/ws?install_id=owner-install&id=" + owner.code, {}, signedBy("thief-install")},
      {"the old form as headers", "/ws", {{"X-Install-ID", "owner-install"}, {"X-Client-ID", owner.code}},
       signedBy("thief-install")},
      {"a key that is not 32 bytes", "/ws?id=" + owner.code + "&key=" + ownerKey.substr(2), {},
       signedBy("owner-install")},
      {"a claim of a free code that is not derived from the key", joinTarget("honest-install", "ABCDEFGH"),
       {}, signedBy("honest-install")},
      {"a proven key without a claim", joinTarget("quiet-install", ""), {}, signedBy("quiet-install")},
      {"nothing at all", "/ws", {}, signedBy("thief-install")},
  };
  // Starting with the owner's code lets one failed insert catch both a repeated code and the
  // owner's code being given away.
  std::set<std::string> codes = {owner.code};
  std::vector<Joined> keep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsConnectOptions options;
    options.target = c.target;
    options.headers = c.headers;
    Joined joined = joinWithProof(server_.port(), options, c.signer);
    EXPECT_TRUE(isCodeShaped(joined.code)) << joined.code;
    EXPECT_TRUE(codes.insert(joined.code).second) << "code handed out twice: " << joined.code;
    EXPECT_NE(joined.code, "ABCDEFGH");
    // Kept open so that the codes stay in use while later cases join, and in the order of cases,
    // because the loop at the end pairs both by index.
    keep.push_back(std::move(joined));
  }
  // The owner was not disturbed and is the only one reachable under its code.
  Joined viewer = joinAs(server_.port(), "assignment-viewer");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(viewer.client->send(R"({"type":"offer","to":")" + owner.code + R"(","payload":{"n":)" +
                                    std::to_string(i) + "}}"));
    const Json got = owner.client->readJson();
    EXPECT_EQ(got.value("from", ""), viewer.code);
    // The default of -1 never equals i, so a message without its number fails, as does one lost or
    // out of order.
    EXPECT_EQ(got["payload"].value("n", -1), i);
  }
  for (std::size_t i = 0; i < keep.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(keep[i].client->read(200ms) == std::nullopt);
  }
}

TEST_F(CodeAssignment, MessagesSentBeforeTheProofArePassedOnOnceTheCodeIsKnown) {
  Joined host = joinAs(server_.port(), "early-host");
  // Built by hand because joinAs answers the challenge straight away, leaving no moment to send an
  // offer before the proof.
  WsConnectOptions options;
  options.target = joinTarget("early-viewer", derivedCode("early-viewer"));
  auto connected = connectWebSocket(server_.port(), options);
  ASSERT_TRUE(connected.client) << connected.error;
  const Json challenge = connected.client->readJson();
  ASSERT_EQ(challenge.value("type", ""), "challenge") << challenge.dump();
  // The program may send as soon as it is connected, before it has read the challenge.
  ASSERT_TRUE(connected.client->send(R"({"type":"offer","to":")" + host.code + R"("})"));
  std::string nonce;
  // The nonce travels as hex but the signature is made over the raw bytes, so it is decoded first.
  ASSERT_TRUE(fromHex(challenge["payload"].value("nonce", ""), nonce));
  ASSERT_TRUE(connected.client->send(proofMessage(testKey("early-viewer").signChallenge(nonce).value())));
  EXPECT_EQ(connected.client->readJson().value("type", ""), "welcome");
  EXPECT_EQ(host.client->readJson().value("from", ""), derivedCode("early-viewer"));
}

TEST_F(CodeAssignment, EveryConnectionIsChallengedWithAFreshNonce) {
  std::set<std::string> nonces;
  for (int i = 0; i < 5; ++i) {
    Joined joined = joinAs(server_.port(), "nonce-install");
    EXPECT_EQ(joined.code, derivedCode("nonce-install"));
    EXPECT_TRUE(nonces.insert(joined.nonce).second);
  }
}

TEST_F(CodeAssignment, ClaimIsCleanedLikeTheProgramCleansIt) {
  const std::string code = derivedCode("Clean-Install");
  std::string lower;
  for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A code ABCDEFGH is claimed as abcd-efgh. The server has to restore the capitals and drop the
  // dash before comparing, or the installation would get a fresh code.
  Joined joined = joinAs(server_.port(), "Clean-Install", lower.substr(0, 4) + "-" + lower.substr(4));
  EXPECT_EQ(joined.code, code);
}

TEST_F(CodeAssignment, ManyInstallationsNeverShareACode) {
  std::set<std::string> codes;
  std::vector<Joined> keep;
  for (int i = 0; i < 40; ++i) {
    // Half claim their own code, half claim the first installation's code.
    const std::string install = "crowd-" + std::to_string(i);
    // Installation 0 holds the code of crowd-0 from the first round on, since keep leaves its
    // connection open. The 20 odd ones claim that taken code with their own keys, so each has to
    // get a different one.
    Joined joined = joinAs(server_.port(), install, i % 2 == 0 ? derivedCode(install) : derivedCode("crowd-0"));
    ASSERT_TRUE(isCodeShaped(joined.code));
    EXPECT_TRUE(codes.insert(joined.code).second) << joined.code;
    keep.push_back(std::move(joined));
  }
}

}  // namespace
}  // namespace parlune::testing
