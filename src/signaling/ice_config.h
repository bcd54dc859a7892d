#pragma once
// The STUN and TURN servers for the user interface's peer connections: fetched from the
// web endpoint "/ice.php", cleaned, and replaced by built-in defaults where nothing usable
// arrives. Two lists: the normal (UDP) mode and the relay-only mode over TCP and TLS.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace parlune {

struct ICEServer {
  std::vector<std::string> URLs;  // "urls"
  std::string Username;           // "username", left out when empty
  std::string Credential;         // "credential", left out when empty
  bool operator==(const ICEServer&) const = default;
};

struct ICEConfig {
  std::vector<ICEServer> UDP;  // "udp"
  std::vector<ICEServer> TCP;  // "tcp"
  bool operator==(const ICEConfig&) const = default;
};

void to_json(Json& j, const ICEServer& server);
void to_json(Json& j, const ICEConfig& config);
// Strict: "urls" must be a list of texts, the credentials texts; an error text otherwise.
Result<ICEConfig> iceConfigFromJson(const Json& j);

// Settings (.env keys, read from the environment) with the provider's defaults.
inline constexpr const char* kICEStunHostKey = "ICE_STUN_HOST";
inline constexpr const char* kICETurnHostKey = "ICE_TURN_HOST";
inline constexpr const char* kICETurnUsernameKey = "ICE_TURN_USERNAME";
inline constexpr const char* kICETurnCredentialKey = "ICE_TURN_CREDENTIAL";

// The built-in lists from the settings above.
ICEConfig defaultICEConfig();

// The TURN host, user name and credential of the settings above (the provider's when
// unset); the service host's own peer connection uses the same relay.
struct TurnSettings {
  std::string host;
  std::string username;
  std::string credential;
};
TurnSettings turnSettings();

// GET <SERVER_URL>/ice.php within 10 seconds; status, JSON and "ok" checked.
Result<ICEConfig> fetchRemoteICEConfig();
// The endpoint's answer body: a JSON object whose "ok" must be true and whose
// "iceServers" holds the two lists (missing lists stay empty).
Result<ICEConfig> parseICEAnswer(std::string_view body);

// URLs trimmed, blank URLs dropped, servers without URLs dropped, credentials trimmed.
std::vector<ICEServer> normalizeICEServers(const std::vector<ICEServer>& servers);

// Both lists cleaned; a list left empty is replaced by its default.
ICEConfig normalizeICEConfig(const std::vector<ICEServer>& udp, const std::vector<ICEServer>& tcp);

}  // namespace parlune
