// Password guessing by the probe, another ordinary user of the machine: wrong passwords
// from ever fresh codes (a new key each time) still run into the installation's limit,
// which holds for the owner's right password too and outlives a restart of the service;
// and a new password shorter than 8 characters is refused, the stored one kept.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "network_attack_fixture.h"
#include "service/password_guess_limit.h"
#include "service/service_password.h"
#include "support/private_network.h"
#include "support/probe_program.h"

namespace parlune::testing {
namespace {

using namespace std::chrono_literals;

class PasswordGuessAttack : public NetworkAttack {};

TEST_F(PasswordGuessAttack, GuessingFromFreshCodesIsBlockedForTheInstallationAcrossRestarts) {
  if (runInPrivateNetwork()) return;
  startServerAndService();
  const unsigned short port = server->port();
  const std::string code = serviceCode;
  constexpr int kRounds = 5;
  constexpr int kGuessesPerCode = 3;  // below the per-code limit (5 a minute)

  ProbeProgram attacker(probe, [&](ProbeProgram::Side& side) {
    for (int round = 0; round < kRounds; ++round) {
      // A new key each time: a new code, with no history at the service.
      Joined guesser = joinWithFreshKey(port);
      if (!guesser.client) return 1;
      side.say("code " + guesser.code);
      for (int i = 0; i < kGuessesPerCode; ++i) {
        const std::string reason = offerWithPassword(
            guesser, code, "guess-" + std::to_string(round) + "-" + std::to_string(i), 3s);
        side.say("refusal " + (reason.empty() ? std::string("none") : reason));
      }
    }
    return 0;
  });
  EXPECT_EQ(attacker.finish(), 0);
  const auto codes = attacker.reported("code");
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(),
            static_cast<std::size_t>(kRounds))
      << "the probe did not get fresh codes";
  // Every guess was refused: answered so, or (over the service's answer rate) not answered.
  long answered = 0;
  for (const std::string& refusal : attacker.reported("refusal")) {
    EXPECT_TRUE(refusal == "invalid_password" || refusal == "none") << refusal;
    answered += refusal == "invalid_password";
  }
  EXPECT_GE(answered, PasswordGuessLimit::kFreeGuesses);
  for (const std::string& guesser : codes) EXPECT_FALSE(service->accepted(guesser));

  // The installation counted every checked guess, whatever code it came from: the free ones
  // and the one that started the block; the rest were refused unchecked.
  const std::string stateFile = service->guessStateFile();
  const auto expectBlocked = [&](const char* when) {
    SCOPED_TRACE(when);
    struct stat info {};
    ASSERT_EQ(::stat(stateFile.c_str(), &info), 0) << "no state file " << stateFile;
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const Json state = Json::parse(readFile(stateFile));
    EXPECT_EQ(state.value("wrongGuesses", 0), PasswordGuessLimit::kFreeGuesses + 1) << state.dump();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_GT(state.value("blockedUntil", std::int64_t{0}), now) << state.dump();
  };
  expectBlocked("after the guesses");
  EXPECT_GE(service->refusedUnchecked(), 1u) << service->log();
  // The probe can neither read the count nor reset it.
  EXPECT_NE(runProgramAsOtherUser(probe, {"cat", stateFile}).exitCode, 0);
  EXPECT_NE(runProgramAsOtherUser(probe, {"rm", "-f", stateFile}).exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(stateFile));

  // Even the right password is refused unchecked during the block, from a code that never
  // guessed: the block is the installation's, not the code's.
  Joined owner = joinAs(port, "");
  ASSERT_TRUE(owner.client);
  offerWithPassword(owner, serviceCode, kAttackedServicePassword, 2s);
  EXPECT_TRUE(eventually([&] { return service->refusedUnchecked(owner.code) >= 1; }, 5s))
      << service->log();
  EXPECT_FALSE(service->accepted(owner.code));

  // A restart of the service program forgets its in-memory limits, not the installation's.
  service->stop();
  ASSERT_TRUE(service->start()) << service->log();
  EXPECT_EQ(service->code(), serviceCode);
  serviceCode = service->code();
  const std::size_t refusedBefore = service->refusedUnchecked(owner.code);
  offerWithPassword(owner, serviceCode, kAttackedServicePassword, 2s);
  EXPECT_TRUE(eventually([&] { return service->refusedUnchecked(owner.code) > refusedBefore; }, 5s))
      << service->log();
  EXPECT_FALSE(service->accepted(owner.code));
  expectBlocked("after the restart");
}

TEST_F(PasswordGuessAttack, ShortNewPasswordsAreRefusedAndTheStoredOneKept) {
  if (runInPrivateNetwork()) return;
  HeadlessService installation(base.path(), freeServerPort());
  const ProcessResult set = installation.setPassword(kAttackedServicePassword);
  ASSERT_EQ(set.exitCode, 0) << set.err;
  ScopedEnv programData("ProgramData", base.path() + "/programdata");
  // Seven characters, in ASCII and in Turkish letters (two bytes each, still seven).
  for (const std::string& tooShort : {std::string("kisa123"), std::string("şğüıöçŞ")}) {
    const ProcessResult refused = installation.setPassword(tooShort);
    EXPECT_NE(refused.exitCode, 0) << tooShort;
    EXPECT_NE(refused.err.find("Şifre en az 8 karakter olmalıdır."), std::string::npos)
        << tooShort << ": " << refused.err;
    EXPECT_TRUE(checkServicePassword(kAttackedServicePassword))
        << "the stored password was replaced";
    EXPECT_FALSE(checkServicePassword(tooShort));
  }
  // The probe cannot set one either, long enough or not.
  ProcessOptions options;
  options.env = installation.env();
  options.input = std::string("probe-chosen-password\n");
  const ProcessResult probeSet =
      runProgramAsOtherUser(probe, {installation.program(), "--set-password", "-"}, options);
  EXPECT_NE(probeSet.exitCode, 0) << probeSet.err;
  EXPECT_NE(probeSet.err.find("password save failed"), std::string::npos) << probeSet.err;
  EXPECT_TRUE(checkServicePassword(kAttackedServicePassword));
  EXPECT_FALSE(checkServicePassword("probe-chosen-password"));
}

}  // namespace
}  // namespace parlune::testing
