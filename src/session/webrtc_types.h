#pragma once
// The plain records of the backend's WebRTC peer (session/webrtc_peer.h), in the forms a
// browser uses: ICE servers as RTCIceServer, candidates in the candidate-init JSON form,
// connection states with the browser's names. Nothing here depends on the WebRTC stack.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlune {

// One entry of the ICE server list, as a browser's RTCIceServer: "stun:host:port",
// "turn:host:port?transport=udp|tcp" or "turns:host:port?transport=tcp" URLs sharing one
// user name and credential.
struct RtcIceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

enum class IceTransportPolicy { All, Relay };

struct RtcConfiguration {
  std::vector<RtcIceServer> iceServers;
  IceTransportPolicy iceTransportPolicy = IceTransportPolicy::All;
  // Local addresses candidates are gathered on. Empty: the addresses listed in the
  // environment variable kLocalAddressesEnv when it is set, otherwise every interface.
  std::vector<std::string> localAddresses;
};

// Comma-separated local addresses that restrict ICE gathering (tests, private networks).
inline constexpr const char* kLocalAddressesEnv = "PARLUNE_WEBRTC_LOCAL_ADDRESSES";

// The addresses of kLocalAddressesEnv, trimmed, empty entries dropped.
std::vector<std::string> localAddressesFromEnvironment();

// The ICE servers in the form the stack takes: at most one STUN server
// ("stun://host:port") and any number of TURN servers ("turn://user:pass@host:port?...",
// user and password URI-escaped).
struct StackIceServers {
  std::string stunServer;  // empty when none
  std::vector<std::string> turnServers;
  // "udp" or "tcp" when every TURN server is reached the same way ("turns" is TCP), else
  // empty.
  std::string relayTransport;
};

// Converts browser-style servers. The stack takes a single STUN server, so only the first
// STUN URL is used; a later one is ignored (it would be the same service's second host).
Result<StackIceServers> toStackIceServers(const std::vector<RtcIceServer>& servers);

// A trickled ICE candidate: the browser's RTCIceCandidateInit. An empty candidate text
// marks the end of the candidates.
struct IceCandidateInit {
  std::string candidate;  // "candidate:..." (an "a=" prefix is accepted on input)
  std::optional<std::string> sdpMid;
  std::optional<std::uint16_t> sdpMLineIndex;
  std::optional<std::string> usernameFragment;

  // {"candidate":...,"sdpMid":...,"sdpMLineIndex":...,"usernameFragment":...}; unknown
  // members are null.
  std::string toJson() const;
  // "host", "srflx", "prflx" or "relay" (the word after "typ"); empty when absent.
  std::string type() const;
  // "udp" or "tcp" as the candidate text names it (lower-cased); empty when absent.
  std::string transport() const;
};

Result<IceCandidateInit> parseIceCandidateInit(std::string_view json);

struct SessionDescription {
  std::string type;  // "offer" or "answer"
  std::string sdp;
};

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class IceGatheringState { New, Gathering, Complete };
enum class SignalingState {
  Stable,
  HaveLocalOffer,
  HaveRemoteOffer,
  HaveLocalPranswer,
  HaveRemotePranswer,
  Closed
};

// The browser's names: "connected", "have-remote-offer", ...
std::string_view toString(PeerConnectionState state);
std::string_view toString(IceConnectionState state);
std::string_view toString(IceGatheringState state);
std::string_view toString(SignalingState state);

// One side of the selected candidate pair.
struct SelectedCandidate {
  std::string type;       // "host", "srflx", "prflx" or "relay"
  std::string transport;  // "udp" or "tcp": for a relay candidate, how the TURN server
                          // is reached; otherwise the candidate's own protocol
  std::string address;
  std::uint16_t port = 0;
};

struct SelectedCandidatePair {
  SelectedCandidate local;
  SelectedCandidate remote;
};

}  // namespace parlune
