// What a viewer sends a service host: the offer payload (serviceOfferPayload, or a bare
// session description) and its trickled candidates (RTCIceCandidateInit).

#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_support.h"
#include "session/service_offer.h"
#include "session/webrtc_types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto payload = decodeServiceOfferPayload(text); payload.ok()) {
    const std::string mode = normalizeServiceMode(payload->Mode);
    fuzz::expect(mode == "udp" || mode == "tcp", "mode other than udp or tcp");
    // The encoding replaces what is not UTF-8; whatever it wrote decodes again.
    auto again = decodeServiceOfferPayload(encodeServiceOfferPayload(payload.value()));
    fuzz::expect(again.ok(), "an encoded payload does not decode");
    fuzz::expect(again->RequireConsent == payload->RequireConsent, "requireConsent changed");
  }
  if (auto offer = parseServiceOffer(text); offer.ok()) {
    fuzz::expect(offer->mode == "udp" || offer->mode == "tcp", "offer mode other than udp or tcp");
  }
  if (auto candidate = parseIceCandidateInit(text); candidate.ok()) {
    const std::string type = candidate->type();
    const std::string transport = candidate->transport();
    auto again = parseIceCandidateInit(candidate->toJson());
    fuzz::expect(again.ok(), "a candidate's JSON does not parse");
    // The cleaning (trim, then drop one "a=") is applied again on the way back.
    const std::string& c = candidate->candidate;
    const bool settled = c == trimSpace(c) && !c.starts_with("a=");
    fuzz::expect((!settled || again->candidate == c) && again->sdpMid == candidate->sdpMid &&
                     again->sdpMLineIndex == candidate->sdpMLineIndex &&
                     again->usernameFragment == candidate->usernameFragment,
                 "candidate round trip changed it");
  }
  return 0;
}
