/*
 * Keeps the host's side of the password proof. start() opens a SPAKE2 run as B, stores it under
 * the viewer's code and returns the share; accepts() takes that run out, finishes it with the
 * viewer's share and the offer's fingerprints, and compares the confirmation. The mutex covers
 * only the table, so the key computations run outside it.
 */
#include "session/offer_proof.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "core/text.h"
#include "identity/device_code.h"
#include "identity/local_crypto.h"

namespace parlune {
namespace {

constexpr std::string_view kSaltLabel = "parlune unattended password:";
constexpr std::string_view kFingerprintAttribute = "a=fingerprint:";

// The words of a text separated by blanks.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // Trailing blanks leave start equal to i, and no empty word is added.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::string offerPasswordSalt(std::string_view hostCode) {
  return std::string(kSaltLabel) + sanitizeDeviceID(hostCode);
}

// Example: "a=fingerprint:SHA-256 ab:cd" becomes "sha-256 AB:CD". The set supplies the sorting and
// drops repeats, which works because case is evened out before insertion.
std::string offerFingerprints(std::string_view sdp) {
  std::set<std::string> found;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(start, end - start);
    // After a last line without a newline this passes the end of the text, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kFingerprintAttribute)) continue;
    const auto parts = words(line.substr(kFingerprintAttribute.size()));
    if (parts.size() < 2) continue;
    found.insert(toLowerASCII(parts[0]) + " " + toUpperASCII(parts[1]));
  }
  std::string out;
  for (const std::string& fingerprint : found) {
    if (!out.empty()) out += '\n';
    out += fingerprint;
  }
  return out;
}

// The table is keyed by viewerCode exactly as given, while the SPAKE2 identities use the sanitized
// form; accepts() must get the same spelling to find the run. If the run cannot be started, an
// earlier one for this viewer stays in place.
Result<std::string> PendingProofRuns::start(const std::string& viewerCode, std::string_view w,
                                            const std::string& hostCode, Clock::time_point now) {
  auto run =
      Spake2::start(Spake2Role::B, w, sanitizeDeviceID(viewerCode), sanitizeDeviceID(hostCode));
  if (!run.ok()) return Error(run.error());
  // Copied now because the run is moved into the table below.
  std::string share = run->share();
  std::lock_guard lock(mu_);
  // Needed before emplace, which would not overwrite an existing entry, and it keeps a replaced
  // run from counting towards the limit.
  runs_.erase(viewerCode);
  dropExpired(now);
  // Removing one is enough: each call adds at most one run, so the table never holds more than
  // kMaxRuns.
  if (runs_.size() >= kMaxRuns) {
    const auto oldest = std::min_element(
        runs_.begin(), runs_.end(),
        [](const auto& a, const auto& b) { return a.second.started < b.second.started; });
    runs_.erase(oldest);
  }
  runs_.emplace(viewerCode, Run{std::move(run.value()), now});
  return share;
}

bool PendingProofRuns::accepts(const std::string& viewerCode, const OfferProof& proof,
                               std::string_view sdp, Clock::time_point now) {
  std::optional<Run> run;
  {
    // Finding and removing under one lock means that of two simultaneous proofs for a viewer only
    // one gets the run.
    std::lock_guard lock(mu_);
    const auto found = runs_.find(viewerCode);
    if (found == runs_.end()) return false;
    // Used once: a proof that was seen, right or wrong, is never checked again.
    run.emplace(std::move(found->second));
    runs_.erase(found);
  }
  if (now - run->started > kLifetime) return false;
  const std::string fingerprints = offerFingerprints(sdp);
  // A description without a fingerprint binds nothing: a proof over it would hold for
  // whatever description a relay put in its place.
  if (fingerprints.empty()) return false;
  auto share = base64Decode(proof.share);
  auto confirm = base64Decode(proof.confirm);
  if (!share.ok() || !confirm.ok()) return false;
  auto keys = run->spake.finish(share.value(), fingerprints);
  if (!keys.ok()) return false;
  return spake2ConfirmationMatches(keys->confirmationA, confirm.value());
}

std::size_t PendingProofRuns::size() {
  std::lock_guard lock(mu_);
  return runs_.size();
}

// Uses the same strict comparison as accepts(): a run exactly two minutes old is still valid.
void PendingProofRuns::dropExpired(Clock::time_point now) {
  std::erase_if(runs_, [now](const auto& entry) { return now - entry.second.started > kLifetime; });
}

}  // namespace parlune
