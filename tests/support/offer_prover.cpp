/*
 * Plays role A of a SPAKE2 exchange from the password to the confirmation value, and extracts the
 * host's share that the exchange needs. Each step that fails returns its error at once.
 */
#include "support/offer_prover.h"

#include "identity/device_code.h"
#include "identity/local_crypto.h"
#include "identity/spake2.h"
#include "session/offer_proof.h"

namespace parlune::testing {

Result<Json> proveOffer(const std::string& password, const std::string& viewerCode,
                        const std::string& hostCode, const std::string& hostShare,
                        const std::string& sdp) {
  // The salt comes from the host code, so the same password gives a scalar tied to that host.
  auto w = spake2PasswordScalar(password, offerPasswordSalt(hostCode));
  if (!w.ok()) return Error(w.error());
  auto run = Spake2::start(Spake2Role::A, w.value(), sanitizeDeviceID(viewerCode),
                           sanitizeDeviceID(hostCode));
  if (!run.ok()) return Error(run.error());
  auto share = base64Decode(hostShare);
  if (!share.ok()) return Error(share.error());
  // The fingerprints enter when the keys are derived, which ties the confirmation to this sdp.
  auto keys = run->finish(share.value(), offerFingerprints(sdp));
  if (!keys.ok()) return Error(keys.error());
  return Json{{"share", base64Encode(run->share())},
              {"confirm", base64Encode(keys->confirmationA)}};
}

// A payload of another shape gives an empty string, as a missing "share" does.
std::string hostShareOf(const Json& refusal) {
  if (!refusal.is_object()) return "";
  const auto spake2 = refusal.find("spake2");
  if (spake2 == refusal.end() || !spake2->is_object()) return "";
  return spake2->value("share", "");
}

}  // namespace parlune::testing
