#pragma once
// The viewer's side of the password proof (session/offer_proof.h) for tests that play the
// viewer themselves; the viewer's page does the same in frontend/src/session/offerProof.ts.

#include <string>

#include "core/json.h"
#include "core/result.h"

namespace parlune::testing {

// The "spake2" member of an offer that proves `password` to the host `hostCode` (which sent
// `hostShare`, base64, with its refusal) from the viewer `viewerCode`, bound to the
// fingerprints of `sdp`.
Result<Json> proveOffer(const std::string& password, const std::string& viewerCode,
                        const std::string& hostCode, const std::string& hostShare,
                        const std::string& sdp);

// The host's share in a refusal's payload ({"reason", "spake2": {"share"}}); empty without.
std::string hostShareOf(const Json& refusal);

}  // namespace parlune::testing
