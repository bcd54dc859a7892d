#pragma once
// A host refusing a viewer's request: the viewer hears a disconnect whose payload names
// the reason, so its interface can say it was refused rather than just ended. Peers that
// do not read the reason still end the session on the disconnect.

#include <string>

namespace parlune {

class App;

inline constexpr const char* kRejectedReason = "rejected";

// Sends the refusal to the peer (a widget relaying to its owner sends a plain disconnect)
// and ends the session here, as a disconnect does.
void rejectPeer(App& app, const std::string& peerID);

}  // namespace parlune
