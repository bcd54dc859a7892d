// The installation's limit on password guesses: the free allowance, the doubling back-off
// up to an hour, what clears the count, and the state file that keeps it across restarts.

#include "service/password_guess_limit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/file_io.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using Clock = PasswordGuessLimit::Clock;

// Time is the now member, handed to the calls and moved by hand, so blocks of an hour and quiet
// days pass without waiting.
class PasswordGuessLimitTest : public ::testing::Test {
 protected:
  // Leaves now one second after the last guess, so a block that guess started has already used up
  // a second.
  void guessWrong(PasswordGuessLimit& limit, int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(limit.recordWrongGuess(now).ok());
      now += 1s;
    }
  }
  testing::TempDir folder;
  const std::string file = folder.file("state/password-guesses.json");
  Clock::time_point now = Clock::now();
};

TEST_F(PasswordGuessLimitTest, TenFreeGuessesThenADoublingBlockOfAtMostAnHour) {
  PasswordGuessLimit limit(file);
  guessWrong(limit, PasswordGuessLimit::kFreeGuesses);
  EXPECT_FALSE(limit.blocked(now));

  // Each guess over the allowance blocks for twice as long as the one before, up to an hour.
  std::chrono::seconds expected = 30s;
  // The blocks run 30, 60, 120 and so on to 1920 s; the eighth would be 3840 s and is cut to 3600.
  // Each next guess falls exactly on the end of the block before.
  for (int over = 1; over <= 10; ++over) {
    ASSERT_TRUE(limit.recordWrongGuess(now).ok());
    EXPECT_TRUE(limit.blocked(now + expected - 1s)) << over;
    EXPECT_FALSE(limit.blocked(now + expected)) << over;
    now += expected;
    expected = std::min<std::chrono::seconds>(expected * 2, 3600s);
  }
  EXPECT_EQ(expected, 3600s);
}

TEST_F(PasswordGuessLimitTest, TheCountSurvivesARestartAndOnlyRootMayReadIt) {
  {
    PasswordGuessLimit limit(file);
    guessWrong(limit, PasswordGuessLimit::kFreeGuesses + 1);
  }
  PasswordGuessLimit restarted(file);
  EXPECT_TRUE(restarted.blocked(now)) << "the block holds after a restart";
  now += 1h;
  EXPECT_FALSE(restarted.blocked(now));
  ASSERT_TRUE(restarted.recordWrongGuess(now).ok());
  // A block of 30 s would be over by now, so the count itself was read back, not just the end of
  // the old block.
  EXPECT_TRUE(restarted.blocked(now + 59s)) << "the next guess doubles the back-off";

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PasswordGuessLimitTest, TheRightPasswordOrAQuietDayClearsTheCount) {
  PasswordGuessLimit limit(file);
  guessWrong(limit, PasswordGuessLimit::kFreeGuesses);
  ASSERT_TRUE(limit.recordRightGuess().ok());
  EXPECT_FALSE(pathExists(file));
  guessWrong(limit, PasswordGuessLimit::kFreeGuesses);
  EXPECT_FALSE(limit.blocked(now)) << "ten more are free again";

  now += 24h;
  guessWrong(limit, PasswordGuessLimit::kFreeGuesses);
  EXPECT_FALSE(limit.blocked(now)) << "a quiet day forgot the earlier ten";
  // The eleventh guess since the quiet day starts a 30 s block, of which 29 s are left at now.
  guessWrong(limit, 1);
  EXPECT_TRUE(limit.blocked(now));
}

// A file that cannot be understood counts as an allowance already spent: nothing is blocked yet,
// but the first wrong guess blocks.
TEST_F(PasswordGuessLimitTest, ADamagedFileLeavesNoFreeGuess) {
  for (const std::string& content :
       {std::string("not json"), std::string("[]"), std::string("{}"),
        std::string(R"({"wrongGuesses":"1","lastWrong":0,"blockedUntil":0})")}) {
    ASSERT_EQ(makeDirectories(folder.file("state")), "");
    ASSERT_TRUE(writeFileAtomically(file, content, 0600).ok());
    PasswordGuessLimit limit(file);
    EXPECT_FALSE(limit.blocked(now)) << content;
    ASSERT_TRUE(limit.recordWrongGuess(now).ok());
    EXPECT_TRUE(limit.blocked(now)) << content;
  }
}

TEST_F(PasswordGuessLimitTest, AClockSetBackDoesNotStretchABlockBeyondAnHour) {
  PasswordGuessLimit limit(file);
  guessWrong(limit, PasswordGuessLimit::kFreeGuesses + 1);
  // By the stored time the block ends 24 h and 29 s after this moment, yet it may hold for at most
  // an hour.
  const auto earlier = now - 24h;
  EXPECT_TRUE(limit.blocked(earlier));
  EXPECT_FALSE(limit.blocked(earlier + 1h));
}

TEST_F(PasswordGuessLimitTest, AnUnwritableStateFileIsAnErrorButTheCountStillHolds) {
  // A plain file in the folder's place makes the write fail for root too, which missing
  // permissions would not.
  testing::writeFile(folder.file("plain"), "a file where the folder should be");
  PasswordGuessLimit limit(folder.file("plain/password-guesses.json"));
  for (int i = 0; i <= PasswordGuessLimit::kFreeGuesses; ++i) {
    EXPECT_FALSE(limit.recordWrongGuess(now).ok());
  }
  EXPECT_TRUE(limit.blocked(now));
}

}  // namespace
}  // namespace parlune
