#pragma once
// The session state shown to the user: own code, peer, role and progress.

#include <string>
#include "core/json.h"

namespace parlune {

struct ConnectionState {
  std::string MyID;
  bool Connected = false;
  std::string PeerID;        // left out of the JSON when empty
  std::string Role;          // left out when empty
  std::string Status;        // "idle", "connecting", "connected", "offline", "error"
  std::string Error;         // left out when empty
  bool AudioActive = false;  // left out when false

  bool operator==(const ConnectionState&) const = default;
};

void to_json(Json& j, const ConnectionState& s);
void from_json(const Json& j, ConnectionState& s);

}  // namespace parlune
