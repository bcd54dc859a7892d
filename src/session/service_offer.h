#pragma once
// The offer a viewer sends to a service host, and the STUN/TURN servers the service peer
// uses for each of its two modes. Plain records and pure functions: the service's offer
// handling and the service widget's peer (service_webrtc*.cpp) are built on them.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "session/offer_proof.h"
#include "session/webrtc_types.h"

namespace parlune {

// The payload of an offer to a service host; JSON keys "mode", "description",
// "requireConsent", and "spake2" (the viewer's password proof, session/offer_proof.h). The
// password itself never travels in an offer: a "password" key is an unknown key like any
// other, ignored, so an offer that carries one offers no proof.
struct ServiceOfferPayload {
  std::string Mode;                // "udp" or "tcp" (blanks and case ignored)
  SessionDescription Description;  // {"type": "offer", "sdp": text}
  bool RequireConsent = false;
  OfferProof Proof;  // {"share": text, "confirm": text}; empty when none was offered
};

// Reads the payload. Unknown keys are ignored and null leaves a field empty; a value of
// the wrong type, or a payload that is no JSON object, is an error. The encoding writes
// "mode", "description" and "requireConsent" in this order and never the proof: it is
// what the service hands its widget once the proof is checked.
Result<ServiceOfferPayload> decodeServiceOfferPayload(std::string_view json);
std::string encodeServiceOfferPayload(const ServiceOfferPayload& payload);

// "tcp" when the trimmed, lower-cased mode is "tcp", otherwise "udp".
std::string normalizeServiceMode(std::string_view mode);

struct ParsedServiceOffer {
  std::string mode;  // "udp" or "tcp"
  SessionDescription description;
};

// A service offer payload, or (when that fails or has no SDP) a bare session description,
// which is taken as a "udp" offer.
Result<ParsedServiceOffer> parseServiceOffer(std::string_view payload);

// Settings (.env keys, read from the environment): the two hosts of the public STUN
// service the service peer asks in "udp" mode. The TURN relay is the one of
// signaling/ice_config.h (ICE_TURN_HOST, ICE_TURN_USERNAME, ICE_TURN_CREDENTIAL).
inline constexpr const char* kServiceStunHostKey = "SERVICE_STUN_HOST";
inline constexpr const char* kServiceStunHost2Key = "SERVICE_STUN_HOST_2";

// The service peer's configuration: "udp" asks both STUN hosts on port 19302 and the TURN
// host over UDP on ports 3478 and 53, all candidates allowed; "tcp" offers only relayed
// candidates through the TURN host over TCP and TLS (ports 3478, 5349, 80, 443).
RtcConfiguration serviceRtcConfiguration(const std::string& mode);

}  // namespace parlune
