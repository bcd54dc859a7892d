// SPAKE2-P256-SHA256-HKDF-HMAC: the published known answers, and the refusals the exchange
// exists for (another password, another aad, a share that is no point).

#include "identity/spake2.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

// Reads two digits at a time, so "0e06" gives the bytes 0x0e and 0x06. An odd last digit is
// dropped, and std::stoi throws if a pair does not begin with a hex digit.
std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned: a plain char of 0x80 or more may be negative, and the shift
  // would then give an index outside kDigits.
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xf]);
  }
  return hex;
}

// The fields after the two identities are hex text. w is the scalar both sides share, and x and y
// are the secret scalars of A and B.
struct KnownAnswer {
  const char* name;
  const char* idA;
  const char* idB;
  const char* w;
  const char* x;
  const char* y;
  const char* shareA;  // empty: not checked
  const char* shareB;
  const char* sharedKey;
  const char* confirmationA;
  const char* confirmationB;
};

// RFC 9382, appendix B: the first two vectors (empty aad).
const KnownAnswer kKnownAnswers[] = {
    {"ServerAndClient", "server", "client",
     "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3"
     "e42c9b4e6be662766e1eeb4116988ede5f912c",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa"
     "8ed6e4a1155cf8f1543ceca528afb591a1e0b7",
     "0e0672dc86f8e45565d338b0540abe69",
     "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"NoIdentityA", "", "client",
     "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065", "", "",
     "642f05c473c2cd79909f9a841e2f30a7",
     "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
};

class Spake2KnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(Spake2KnownAnswerTest, BothSidesComputeThePublishedValues) {
  const KnownAnswer& v = GetParam();
  // startWithScalar takes the secret scalar from the vector in place of a random one; without that
  // the published values could not be reproduced.
  auto a = Spake2::startWithScalar(Spake2Role::A, fromHex(v.w), v.idA, v.idB, fromHex(v.x));
  auto b = Spake2::startWithScalar(Spake2Role::B, fromHex(v.w), v.idA, v.idB, fromHex(v.y));
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Looks at the first character, which is the terminating NUL when the vector gives no share.
  if (*v.shareA) {
    EXPECT_EQ(toHex(a->share()), v.shareA);
  }
  if (*v.shareB) {
    EXPECT_EQ(toHex(b->share()), v.shareB);
  }
  // Each side needs the other's share, so both have to be started before either can finish.
  auto keysA = a->finish(b->share(), "");
  auto keysB = b->finish(a->share(), "");
  ASSERT_TRUE(keysA.ok()) << keysA.error();
  ASSERT_TRUE(keysB.ok()) << keysB.error();
  // Both sides hold both confirmations, the one they send and the one they expect, so all three
  // values are compared on each side.
  for (const Spake2Keys& keys : {keysA.value(), keysB.value()}) {
    EXPECT_EQ(toHex(keys.sharedKey), v.sharedKey);
    EXPECT_EQ(toHex(keys.confirmationA), v.confirmationA);
    EXPECT_EQ(toHex(keys.confirmationB), v.confirmationB);
  }
}

INSTANTIATE_TEST_SUITE_P(Rfc9382, Spake2KnownAnswerTest, ::testing::ValuesIn(kKnownAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// A full run with fresh random scalars; what differs between the sides is the case.
struct RunCase {
  const char* name;
  const char* passwordA;
  const char* passwordB;
  const char* aadA;
  const char* aadB;
  // Whether the confirmations are expected to match; the shared keys follow a different rule,
  // checked at the end of the test.
  bool agree;
};

class Spake2RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(Spake2RunTest, ConfirmationsMatchOnlyWithTheSamePasswordAndAad) {
  const RunCase& c = GetParam();
  const std::string salt = "parlune unattended password:SERVICE1";
  // Each side derives its scalar on its own, from its own password and a common salt. The scalars
  // are equal just when the passwords are.
  auto wA = spake2PasswordScalar(c.passwordA, salt);
  auto wB = spake2PasswordScalar(c.passwordB, salt);
  ASSERT_TRUE(wA.ok() && wB.ok());
  auto a = Spake2::start(Spake2Role::A, wA.value(), "VIEWER12", "SERVICE1");
  auto b = Spake2::start(Spake2Role::B, wB.value(), "VIEWER12", "SERVICE1");
  ASSERT_TRUE(a.ok() && b.ok());
  auto keysA = a->finish(b->share(), c.aadA);
  auto keysB = b->finish(a->share(), c.aadB);
  // A wrong password does not make finish fail. Both sides get keys, and the difference shows only
  // when the confirmations are compared, so a caller must not skip that step.
  ASSERT_TRUE(keysA.ok() && keysB.ok());
  // B checks what A sent, A checks what B sent.
  EXPECT_EQ(spake2ConfirmationMatches(keysB->confirmationA, keysA->confirmationA), c.agree);
  EXPECT_EQ(spake2ConfirmationMatches(keysA->confirmationB, keysB->confirmationB), c.agree);
  // The shared key depends on the password but not on the aad: in ChangedFingerprint the keys are
  // equal while the confirmations differ. The std::string makes this a comparison of text; two
  // char pointers would be compared by address.
  EXPECT_EQ(keysA->sharedKey == keysB->sharedKey, std::string(c.passwordA) == c.passwordB);
}

// WrongPassword differs in the last letter and ChangedFingerprint in the last letter of the aad,
// so each case changes one input alone.
INSTANTIATE_TEST_SUITE_P(Cases, Spake2RunTest,
                         ::testing::Values(RunCase{"SamePasswordSameFingerprint", "gözetimsiz-e2e",
                                                   "gözetimsiz-e2e", "fp:AA", "fp:AA", true},
                                           RunCase{"WrongPassword", "gözetimsiz-e2f",
                                                   "gözetimsiz-e2e", "fp:AA", "fp:AA", false},
                                           RunCase{"ChangedFingerprint", "gözetimsiz-e2e",
                                                   "gözetimsiz-e2e", "fp:AA", "fp:AB", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spake2, TheTwoSidesOfARunShareNothingButTheirShares) {
  auto w = spake2PasswordScalar("gözetimsiz-e2e", "salt").value();
  // Both runs take the same role, password and identities, so the random scalar is all that can
  // make their shares differ.
  auto first = Spake2::start(Spake2Role::A, w, "a", "b").value();
  auto second = Spake2::start(Spake2Role::A, w, "a", "b").value();
  // An uncompressed P-256 point: the byte 0x04, then 32 bytes each for x and y.
  EXPECT_EQ(first.share().size(), 65u);
  EXPECT_NE(first.share(), second.share()) << "each run has a fresh scalar";
  EXPECT_EQ(first.share().find("gözetimsiz"), std::string::npos);
}

TEST(Spake2, SharesThatAreNoPointAreRefused) {
  auto w = spake2PasswordScalar("gözetimsiz-e2e", "salt").value();
  auto b = Spake2::start(Spake2Role::B, w, "a", "b").value();
  std::string offCurve = b.share();
  // Changes the lowest bit of y and leaves x alone, so length and prefix are right but the point
  // does not satisfy the curve equation.
  offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
  // The shares fail at different stages: no data, no valid prefix, a prefix with nothing behind
  // it, a point off the curve and a share cut off after x.
  for (const std::string& share : {std::string(), std::string(65, '\0'), std::string("\x04", 1),
                                   offCurve, b.share().substr(0, 33)}) {
    // A new A for each share, so a refusal cannot be the after-effect of an earlier finish on the
    // same object.
    auto a = Spake2::start(Spake2Role::A, w, "a", "b").value();
    EXPECT_FALSE(a.finish(share, "").ok()) << toHex(share);
  }
}

TEST(Spake2, ThePasswordScalarIsTheOneBothProgramsCompute) {
  // The same value is checked by the interface's tests (frontend/src/session/spake2.test.ts).
  auto w = spake2PasswordScalar("gözetimsiz-e2e", "parlune unattended password:SERVICE1");
  ASSERT_TRUE(w.ok());
  // A fixed result, because a change to the derivation on one side alone would make each exchange
  // fail as if the password were wrong. It has to change together with the interface's test.
  EXPECT_EQ(toHex(w.value()), "4b2772a0369267c389e8489a4fc139a7ee8f6671e9b1bc5cdb77e7ea505862d5");
  // The salt enters the derivation, so the same password gives another scalar for another service
  // ID.
  EXPECT_NE(w.value(), spake2PasswordScalar("gözetimsiz-e2e", "other salt").value());
}

}  // namespace
}  // namespace parlune
