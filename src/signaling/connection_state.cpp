#include "signaling/connection_state.h"

namespace parlune {

void to_json(Json& j, const ConnectionState& s) {
  j = Json::object();
  j["myId"] = s.MyID;
  j["connected"] = s.Connected;
  if (!s.PeerID.empty()) j["peerId"] = s.PeerID;
  if (!s.Role.empty()) j["role"] = s.Role;
  j["status"] = s.Status;
  if (!s.Error.empty()) j["error"] = s.Error;
  if (s.AudioActive) j["audioActive"] = true;
}

void from_json(const Json& j, ConnectionState& s) {
  s = ConnectionState{};
  s.MyID = j.value("myId", "");
  s.Connected = j.value("connected", false);
  s.PeerID = j.value("peerId", "");
  s.Role = j.value("role", "");
  s.Status = j.value("status", "");
  s.Error = j.value("error", "");
  s.AudioActive = j.value("audioActive", false);
}

}  // namespace parlune
