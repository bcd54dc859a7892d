// Guessing protection of the service password: limits per peer and for everyone, the
// doubling back-off, and the bounded rate of refusal answers.

#include "session/offer_throttle.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

using namespace std::chrono_literals;
using Clock = OfferThrottle::Clock;

class OfferThrottleTest : public ::testing::Test {
 protected:
  void fail(const std::string& peer, int times, std::chrono::seconds apart = 1s) {
    for (int i = 0; i < times; ++i) {
      throttle.recordFailure(peer, now);
      now += apart;
    }
  }
  OfferThrottle throttle;
  Clock::time_point now = Clock::now();
};

TEST_F(OfferThrottleTest, FiveFailuresOfOnePeerBlockItAloneWithADoublingBackoff) {
  fail("PEER1", 4);
  EXPECT_FALSE(throttle.blocked("PEER1", now));
  fail("PEER1", 1, 0s);
  const auto blockedAt = now;
  EXPECT_TRUE(throttle.blocked("PEER1", now));
  EXPECT_FALSE(throttle.blocked("PEER2", now));
  EXPECT_TRUE(throttle.blocked("PEER1", blockedAt + 29s));
  EXPECT_FALSE(throttle.blocked("PEER1", blockedAt + 30s));

  // The next series after the back-off blocks for twice as long.
  now = blockedAt + 30s;
  fail("PEER1", 5, 0s);
  EXPECT_TRUE(throttle.blocked("PEER1", now + 59s));
  EXPECT_FALSE(throttle.blocked("PEER1", now + 60s));
}

TEST_F(OfferThrottleTest, FailuresSpreadOverMoreThanAMinuteDoNotBlock) {
  fail("PEER1", 12, 16s);  // never five within 60 seconds
  EXPECT_FALSE(throttle.blocked("PEER1", now));
}

TEST_F(OfferThrottleTest, TwentyFailuresFromAnyoneBlockEveryone) {
  for (int i = 0; i < 19; ++i) fail("P" + std::to_string(i), 1, 0s);
  EXPECT_FALSE(throttle.blocked("NEWPEER", now));
  fail("P19", 1, 0s);
  EXPECT_TRUE(throttle.blocked("NEWPEER", now));
  EXPECT_FALSE(throttle.blocked("NEWPEER", now + 30s));
}

// Every viewer's first offer carries no password: a flood of those from many codes is no
// guessing, and must not shut the owner out; one code that keeps at it blocks itself.
TEST_F(OfferThrottleTest, OffersWithoutAPasswordBlockOnlyTheirOwnCode) {
  for (int i = 0; i < 200; ++i) {
    throttle.recordFailure("FLOOD" + std::to_string(i), now, OfferThrottle::Refused::NoPassword);
  }
  EXPECT_FALSE(throttle.blocked("OWNER123", now));
  for (int i = 0; i < OfferThrottle::kPeerLimit; ++i) {
    throttle.recordFailure("REPEATER", now, OfferThrottle::Refused::NoPassword);
  }
  EXPECT_TRUE(throttle.blocked("REPEATER", now));
  EXPECT_FALSE(throttle.blocked("OWNER123", now));
}

TEST_F(OfferThrottleTest, TheRightPasswordForgetsThePeersFailures) {
  fail("PEER1", 4);
  throttle.recordSuccess("PEER1");
  fail("PEER1", 4);
  EXPECT_FALSE(throttle.blocked("PEER1", now));
}

TEST_F(OfferThrottleTest, AQuietHourStartsTheBackoffAgain) {
  fail("PEER1", 5, 0s);
  now += 31s;
  fail("PEER1", 5, 0s);  // second block: 60 s
  now += 2h;
  fail("PEER1", 5, 0s);
  EXPECT_TRUE(throttle.blocked("PEER1", now + 29s));
  EXPECT_FALSE(throttle.blocked("PEER1", now + 30s));
}

TEST_F(OfferThrottleTest, RefusalsAreAnsweredInABurstOfTenThenFiveASecond) {
  int answered = 0;
  for (int i = 0; i < 1000; ++i) answered += throttle.mayAnswerRefusal(now) ? 1 : 0;
  EXPECT_EQ(answered, 10) << "a flood at one instant gets the burst only";

  // Over the next ten seconds the flood goes on: five answers a second, far below the
  // signaling server's 50 messages a second.
  answered = 0;
  for (int ms = 1; ms <= 10000; ++ms) {
    answered += throttle.mayAnswerRefusal(now + std::chrono::milliseconds(ms)) ? 1 : 0;
  }
  EXPECT_EQ(answered, 50);

  // A quiet while fills the bucket again, no fuller than the burst.
  now += 10s + 1h;
  answered = 0;
  for (int i = 0; i < 100; ++i) answered += throttle.mayAnswerRefusal(now) ? 1 : 0;
  EXPECT_EQ(answered, 10);
}

}  // namespace
}  // namespace parlune
