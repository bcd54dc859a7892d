// Who may use the control server: the socket owner from the kernel's TCP table, the
// owner's secret, and the refusal of web pages and foreign host names.

#include "local/control_access.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

// Server on 127.0.0.1:8080 (1F90); a client on port 40000 (9C40) of uid 1000, the
// server's side of that connection (uid 0), an IPv4 client elsewhere, a listener.
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 "
    "1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2 "
    "1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 3 "
    "1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0A4D0001:9C41 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 4 "
    "1 0000000000000000 20 4 30 10 -1\n";

TEST(ControlAccess, SocketOwnerIsTheClientSideOfTheConnection) {
  EXPECT_EQ(loopbackSocketOwner(kTable, 0x9C40, 0x1F90), 1000u);
  // Not from 127.0.0.1, or not to this server: unknown.
  EXPECT_EQ(loopbackSocketOwner(kTable, 0x9C41, 0x1F90), std::nullopt);
  EXPECT_EQ(loopbackSocketOwner(kTable, 0x9C40, 0x1F91), std::nullopt);
  EXPECT_EQ(loopbackSocketOwner("garbage\n1: x y z\n", 1, 2), std::nullopt);
}

struct AccessCase {
  const char* name;
  std::string host;
  bool hasOrigin;
  std::string secret;
  std::optional<uid_t> socketOwner;
  std::optional<uid_t> sessionUser;
  bool allowed;
};

TEST(ControlAccess, PolicyTable) {
  const std::string secret(64, 'a');
  const std::vector<AccessCase> cases = {
      {"same user", "127.0.0.1:8080", false, "", 500, std::nullopt, true},
      {"root", "127.0.0.1:8080", false, "", 0, std::nullopt, true},
      {"the session's user", "127.0.0.1:8080", false, "", 1000, 1000, true},
      {"another user", "127.0.0.1:8080", false, "", 1001, 1000, false},
      {"owner unknown", "127.0.0.1:8080", false, "", std::nullopt, 1000, false},
      {"another user with the secret", "127.0.0.1:8080", false, secret, 1001, std::nullopt, true},
      {"a wrong secret decides alone", "127.0.0.1:8080", false, std::string(64, 'b'), 500,
       std::nullopt, false},
      {"a web page", "127.0.0.1:8080", true, "", 500, std::nullopt, false},
      {"a web page with the secret", "127.0.0.1:8080", true, secret, 500, std::nullopt, false},
      {"a foreign host name", "evil.example:8080", false, "", 500, std::nullopt, false},
      {"localhost", "localhost:8080", false, "", 500, std::nullopt, false},
      {"another port", "127.0.0.1:8081", false, "", 500, std::nullopt, false},
      {"no host", "", false, "", 500, std::nullopt, false},
  };
  for (const AccessCase& c : cases) {
    ControlAccessPolicy policy(8080, secret);
    policy.ownUser = 500;
    policy.socketOwner = [&c](std::uint16_t port) {
      EXPECT_EQ(port, 40000);
      return c.socketOwner;
    };
    policy.sessionUser = [&c] { return c.sessionUser; };
    EXPECT_EQ(policy.allows({c.host, c.hasOrigin, c.secret, 40000}), c.allowed) << c.name;
  }
}

}  // namespace
}  // namespace parlune
