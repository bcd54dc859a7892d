// The signaling server's handling of a client: the upgrade request's target and headers
// give the join request (install ID, claimed code), the client joins the hub, sends one
// message, and leaves. Checks: the code it gets is a clean eight-character code; every
// message delivered is JSON whenever the client's message was; a well-formed envelope is
// read the way a JSON parser reads it; a relayed message names the sender's real code.

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "identity/device_code.h"
#include "identity/device_proof.h"
#include "signaling_hub.h"
#include "ws_session.h"

namespace {

using namespace parlune;
using namespace parlune::server;
using JsonValue = nlohmann::json;

class RecordingPeer final : public Peer {
 public:
  void deliver(std::shared_ptr<const std::string> message) override {
    std::lock_guard lock(mu);
    delivered.push_back(*message);
  }
  void admit(bool) override {}
  void dismiss(std::uint16_t, std::string) override {
    std::lock_guard lock(mu);
    dismissed = true;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(delivered, {});
  }

  std::mutex mu;
  std::vector<std::string> delivered;  // guarded by mu
  bool dismissed = false;              // guarded by mu
};

bool cleanCode(const std::string& code) {
  if (code.size() != 8) return false;
  for (const char c : code) {
    if (std::string_view("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

int nesting(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SignalingHub hub;
  // The addressee: an installation that proved its device key, so inputs can name its code
  // (ADDRESSEE_CODE in the seeds).
  static const std::shared_ptr<RecordingPeer> addressee = [] {
    auto peer = std::make_shared<RecordingPeer>();
    const DeviceKey key = DeviceKey::fromSeed(std::string(kDeviceKeyBytes, 'f')).value();
    hub.join(peer, {key.publicKey(), key.deviceCode().value()});
    return peer;
  }();

  FuzzedDataProvider in(data, size);
  UpgradeRequest request;
  request.target(in.ConsumeRandomLengthString(96));
  request.set("X-Device-Key", in.ConsumeRandomLengthString(80));
  request.set("X-Client-ID", in.ConsumeRandomLengthString(16));
  const std::string message = in.ConsumeRemainingBytesAsString();

  // An input cannot sign a challenge: its key counts as unproven, as after a wrong proof.
  const UpgradeClaim claim = upgradeClaimOf(request);
  fuzz::expect(claim.publicKey.empty() || claim.publicKey.size() == kDeviceKeyBytes,
               "a device key of the wrong size was taken");
  auto client = std::make_shared<RecordingPeer>();
  hub.join(client, JoinRequest{"", claim.claimedCode});
  fuzz::expect(cleanCode(client->code()), "the client got no clean code");

  const auto envelope = parseEnvelope(message);
  const bool validJson = JsonValue::accept(message);
  // nlohmann's reader stops at a NUL byte (it takes it for the end of the input); the
  // server's scanner rightly refuses what follows, so such texts are not compared.
  const bool comparable = message.find('\0') == std::string::npos;
  if (validJson && comparable && nesting(message) < 100) {
    const JsonValue j = JsonValue::parse(message);
    if (j.is_object()) {
      const auto textOrAbsent = [&](const char* key) {
        return !j.contains(key) || j[key].is_string();
      };
      const bool wellFormed = textOrAbsent("type") && textOrAbsent("to") && textOrAbsent("from");
      fuzz::expect(envelope.has_value() == wellFormed, "envelope read differs from JSON");
      if (envelope) {
        fuzz::expect(envelope->type == j.value("type", ""), "type differs from JSON");
        fuzz::expect(envelope->to == j.value("to", ""), "to differs from JSON");
      }
    }
  }
  if (envelope) {
    // The proof reader takes the signature as JSON does.
    const auto signature = textMember(envelope->payload, "signature");
    if (validJson && comparable && nesting(message) < 100 && !envelope->payload.empty()) {
      const JsonValue payload = JsonValue::parse(envelope->payload);
      const bool hasText = payload.is_object() && payload.contains("signature") && payload["signature"].is_string();
      fuzz::expect(signature.has_value() == hasText, "signature read differs from JSON");
      if (signature && hasText) {
        fuzz::expect(*signature == payload["signature"].get<std::string>(), "signature differs from JSON");
      }
    }
    hub.route(*client, *envelope);
  }

  for (const auto& peer : {client, addressee}) {
    for (const std::string& out : peer->take()) {
      if (!validJson) continue;
      fuzz::expect(JsonValue::accept(out), "the server delivered invalid JSON");
      const JsonValue j = JsonValue::parse(out);
      if (peer == addressee) {
        fuzz::expect(j["from"] == client->code(), "relayed with a sender other than the client");
        fuzz::expect(j["type"] == envelope->type, "relayed type changed");
      }
    }
  }
  hub.leave(*client);
  return 0;
}
