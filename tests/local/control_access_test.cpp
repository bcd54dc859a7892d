// Who may use the control server: the caller's user as the kernel reports it, the owner's
// secret, and the refusal of web pages.

#include "local/control_access.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

// Runs a table of requests through ControlAccessPolicy and compares the decisions. The order of
// the rules shows in the rows: an origin refuses even the right secret, a secret that is given
// decides alone, and without one the caller must be the own user, root or the session's user.
struct AccessCase {
  const char* name;
  bool hasOrigin;
  std::string secret;
  std::optional<uid_t> caller;
  std::optional<uid_t> sessionUser;
  bool allowed;
};

TEST(ControlAccess, PolicyTable) {
  const std::string secret(64, 'a');
  // The own user is 500. Shortening the secret by one leaves 63 of its 64 equal characters, so
  // that row fails on length alone.
  const std::vector<AccessCase> cases = {
      {"same user", false, "", 500, std::nullopt, true},
      {"root", false, "", 0, std::nullopt, true},
      {"the session's user", false, "", 1000, 1000, true},
      {"another user", false, "", 1001, 1000, false},
      {"another user, no session", false, "", 1001, std::nullopt, false},
      {"caller unknown", false, "", std::nullopt, 1000, false},
      {"another user with the secret", false, secret, 1001, std::nullopt, true},
      {"a wrong secret decides alone", false, std::string(64, 'b'), 500, std::nullopt, false},
      {"a prefix of the secret", false, secret.substr(1), 1001, std::nullopt, false},
      {"a web page", true, "", 500, std::nullopt, false},
      {"a web page with the secret", true, secret, 500, std::nullopt, false},
  };
  for (const AccessCase& c : cases) {
    ControlAccessPolicy policy(secret);
    policy.ownUser = 500;
    // Holds a reference to the row, which outlives the policy made in the same iteration.
    policy.sessionUser = [&c] { return c.sessionUser; };
    std::optional<PeerCredentials> caller;
    if (c.caller) caller = PeerCredentials{*c.caller, 4242};
    EXPECT_EQ(policy.allows({c.hasOrigin, c.secret, caller}), c.allowed) << c.name;
  }
}

}  // namespace
}  // namespace parlune
