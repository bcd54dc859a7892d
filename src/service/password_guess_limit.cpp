/*
 * Counts wrong passwords in a row and derives from the count a time until which password checks
 * are refused. The constructor loads that state from a JSON file; a caller asks blocked first,
 * checks the password, then reports the outcome with recordWrongGuess or recordRightGuess. These
 * three methods share the state under mu_. A wrong guess rewrites the file, a right one removes
 * it, and blocked changes memory only.
 */
#include "service/password_guess_limit.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/file_io.h"
#include "core/json.h"
#include "core/logging.h"
#include "service/service_password.h"

namespace parlune {
namespace {

constexpr const char* kStateFileName = "password-guesses.json";
// Root-only like the password: the count tells how close a guesser is to a block.
constexpr mode_t kStateFileMode = 0600;

// Fractions of a second are dropped, so a block read back from the file can end up to a second
// earlier.
std::int64_t toSeconds(PasswordGuessLimit::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

PasswordGuessLimit::Clock::time_point fromSeconds(std::int64_t seconds) {
  return PasswordGuessLimit::Clock::time_point(std::chrono::seconds(seconds));
}

// Throws so that a bad member takes the same path in the constructor as text that does not parse.
std::int64_t secondsMember(const Json& json, const char* key) {
  const auto found = json.find(key);
  if (found == json.end() || !found->is_number_integer()) {
    throw std::invalid_argument(std::string("missing or not a whole number: ") + key);
  }
  return found->get<std::int64_t>();
}

}  // namespace

PasswordGuessLimit::PasswordGuessLimit(std::filesystem::path stateFile)
    : stateFile_(std::move(stateFile)) {
  auto content = readWholeFile(stateFile_.string());
  if (!content.ok()) {
    if (!std::filesystem::exists(stateFile_)) return;
    logLine("[Service] password guess count unreadable, no free guesses left:", content.error());
    // No block starts yet, but the next wrong guess makes the count 11 and brings the first 30 s.
    wrongGuesses_ = kFreeGuesses;
    return;
  }
  try {
    const Json json = Json::parse(content.value());
    if (!json.is_object()) throw std::invalid_argument("not an object");
    // Clamped before narrowing to int: a stored -5 becomes 0 instead of granting five extra
    // guesses.
    wrongGuesses_ = static_cast<int>(std::clamp<std::int64_t>(secondsMember(json, "wrongGuesses"),
                                                              0, std::numeric_limits<int>::max()));
    lastWrong_ = fromSeconds(secondsMember(json, "lastWrong"));
    blockedUntil_ = fromSeconds(secondsMember(json, "blockedUntil"));
  } catch (const std::exception& e) {
    logLine("[Service] password guess count damaged, no free guesses left:", e.what());
    // An exception can come after some members were already set, so all three are assigned again.
    wrongGuesses_ = kFreeGuesses;
    lastWrong_ = {};
    blockedUntil_ = {};
  }
}

bool PasswordGuessLimit::blocked(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A clock set back must not stretch a block beyond the longest one.
  blockedUntil_ = std::min(blockedUntil_, now + kLongestBackoff);
  return now < blockedUntil_;
}

Status PasswordGuessLimit::recordWrongGuess(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // The epoch value means no wrong guess is on record. This runs before the increment, so a guess
  // after a long enough pause counts as the first.
  if (lastWrong_ != Clock::time_point{} && now - lastWrong_ >= kForgetAfter) wrongGuesses_ = 0;
  if (wrongGuesses_ < std::numeric_limits<int>::max()) ++wrongGuesses_;
  lastWrong_ = now;
  if (wrongGuesses_ > kFreeGuesses) {
    // 30 s for the first guess over the allowance, doubling; the shift stops growing well
    // before it could overflow, the longest back-off is reached long before.
    const int doublings = std::min(wrongGuesses_ - kFreeGuesses - 1, 20);
    // The 11th wrong guess gives 0 doublings and 30 s, the 12th 60 s, the 17th 1920 s; the 18th
    // would give 3840 s and is cut to 3600 s.
    const auto backoff =
        std::min<std::chrono::seconds>(kFirstBackoff * (1LL << doublings), kLongestBackoff);
    // A new back-off can extend a running block but not shorten it.
    blockedUntil_ = std::max(blockedUntil_, now + backoff);
  }
  // Memory already holds the new count, so it applies in this process even if saving fails.
  return saveLocked();
}

Status PasswordGuessLimit::recordRightGuess() {
  std::lock_guard lock(mu_);
  // Taken before the reset; with nothing counted and no block set, the file is left alone.
  const bool clean = wrongGuesses_ == 0 && blockedUntil_ == Clock::time_point{};
  wrongGuesses_ = 0;
  lastWrong_ = {};
  blockedUntil_ = {};
  if (clean) return Status::success();
  if (::unlink(stateFile_.c_str()) != 0 && errno != ENOENT) {
    return Error("remove " + stateFile_.string() + ": " + std::strerror(errno));
  }
  return Status::success();
}

// The caller holds mu_.
Status PasswordGuessLimit::saveLocked() const {
  const Json json{{"wrongGuesses", wrongGuesses_},
                  {"lastWrong", toSeconds(lastWrong_)},
                  {"blockedUntil", toSeconds(blockedUntil_)}};
  if (std::string error = makeDirectories(stateFile_.parent_path().string()); !error.empty()) {
    return Error(error);
  }
  return writeFileAtomically(stateFile_.string(), json.dump(), kStateFileMode);
}

Result<std::filesystem::path> passwordGuessStatePath() {
  auto password = servicePasswordPath();
  if (!password.ok()) return Error(password.error());
  return password.value().parent_path() / kStateFileName;
}

}  // namespace parlune
