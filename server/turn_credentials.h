#pragma once
// Time-limited TURN credentials of the TURN REST convention (what coturn checks with
// use-auth-secret): the user name is the expiry time in Unix seconds, the credential the
// standard Base64 of HMAC-SHA1 over the user name, keyed with the shared secret.

#include <chrono>
#include <string>

namespace parlune::server {

struct TurnCredential {
  std::string username;
  std::string credential;
};

TurnCredential makeTurnCredential(const std::string& secret, std::chrono::seconds lifetime,
                                  std::chrono::system_clock::time_point now);

}  // namespace parlune::server
