/*
 * Reads and writes the JSON offers that viewers send to a service host, and builds the ICE server
 * list for a mode. Decoding goes through small readers that return errors instead of throwing and
 * name the offending field by its dotted path. parseServiceOffer builds on that decoder and tries
 * a second payload shape when the first yields no SDP. It returns a normalized mode, while the
 * decoder hands the mode on as received.
 */
#include "session/service_offer.h"

#include <cstdlib>

#include "core/json.h"
#include "core/text.h"
#include "signaling/ice_config.h"

namespace parlune {
namespace {

// The public STUN service of the shipped configuration.
constexpr const char* kDefaultServiceStunHost = "stun.l.google.com";
constexpr const char* kDefaultServiceStunHost2 = "stun1.l.google.com";

// A variable set to nothing counts as unset, so it cannot produce a server URL without a host.
std::string settingOr(const char* key, const char* fallback) {
  const char* value = std::getenv(key);
  return value && *value ? std::string(value) : std::string(fallback);
}

Error wrongType(const Json& value, const std::string& field) {
  return Error("json: cannot unmarshal " + std::string(value.type_name()) + " into field " + field);
}

// A text member: missing or null is empty text.
Status readText(const Json& object, const char* key, const std::string& where, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return Status::success();
  if (!found->is_string()) return wrongType(*found, where + key);
  out = found->get<std::string>();
  return Status::success();
}

// An empty `where` means the value is the whole document, so its members are named without a
// prefix: "sdp" rather than "description.sdp". Null gives an empty description, not an error, and
// the type text is not checked.
Result<SessionDescription> descriptionFromJson(const Json& value, const std::string& where) {
  SessionDescription description;
  if (value.is_null()) return description;
  if (!value.is_object()) return wrongType(value, where.empty() ? "description" : where);
  const std::string prefix = where.empty() ? "" : where + ".";
  if (Status s = readText(value, "type", prefix, description.type); !s.ok())
    return Error(s.error());
  if (Status s = readText(value, "sdp", prefix, description.sdp); !s.ok()) return Error(s.error());
  return description;
}

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

}  // namespace

Result<ServiceOfferPayload> decodeServiceOfferPayload(std::string_view text) {
  auto json = parseJson(text);
  if (!json.ok()) return Error(json.error());
  if (!json->is_object()) return wrongType(*json, "serviceOfferPayload");
  ServiceOfferPayload payload;
  if (Status s = readText(*json, "mode", "", payload.Mode); !s.ok()) return Error(s.error());
  if (const auto found = json->find("description"); found != json->end()) {
    auto description = descriptionFromJson(*found, "description");
    if (!description.ok()) return Error(description.error());
    payload.Description = std::move(description.value());
  }
  if (const auto found = json->find("requireConsent"); found != json->end() && !found->is_null()) {
    if (!found->is_boolean()) return wrongType(*found, "requireConsent");
    payload.RequireConsent = found->get<bool>();
  }
  // Only the JSON types are checked here; a share without a confirm still decodes.
  if (const auto found = json->find("spake2"); found != json->end() && !found->is_null()) {
    if (!found->is_object()) return wrongType(*found, "spake2");
    if (Status s = readText(*found, "share", "spake2.", payload.Proof.share); !s.ok()) {
      return Error(s.error());
    }
    if (Status s = readText(*found, "confirm", "spake2.", payload.Proof.confirm); !s.ok()) {
      return Error(s.error());
    }
  }
  return payload;
}

std::string encodeServiceOfferPayload(const ServiceOfferPayload& payload) {
  Json json = Json::object();
  json["mode"] = payload.Mode;
  // Pairs that start with a string make the JSON library build an object from this list, not an
  // array.
  json["description"] = Json{{"type", payload.Description.type}, {"sdp", payload.Description.sdp}};
  json["requireConsent"] = payload.RequireConsent;
  // Texts that are not UTF-8 (they came from outside) must not make the encoding fail.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string normalizeServiceMode(std::string_view mode) {
  return toLowerASCII(trimSpace(mode)) == "tcp" ? "tcp" : "udp";
}

Result<ParsedServiceOffer> parseServiceOffer(std::string_view payload) {
  auto decoded = decodeServiceOfferPayload(payload);
  // A bare description decodes without error too, since "type" and "sdp" are unknown keys at the
  // top level; its empty SDP is what sends it to the second reading. That one accepts an absent
  // SDP, so {"mode":"tcp"} comes back as "udp" with an empty description: success does not promise
  // an SDP.
  if (decoded.ok() && !decoded->Description.sdp.empty()) {
    return ParsedServiceOffer{normalizeServiceMode(decoded->Mode), decoded->Description};
  }
  auto json = parseJson(payload);
  if (!json.ok()) return Error(json.error());
  auto bare = descriptionFromJson(*json, "");
  if (!bare.ok()) return Error(bare.error());
  return ParsedServiceOffer{"udp", std::move(bare.value())};
}

// The comparison is exact: "TCP" would get the udp servers, so the mode must be normalized first.
RtcConfiguration serviceRtcConfiguration(const std::string& mode) {
  const TurnSettings turn = turnSettings();
  RtcConfiguration configuration;
  if (mode == "tcp") {
    configuration.iceServers.push_back(RtcIceServer{
        {"turn:" + turn.host + ":3478?transport=tcp", "turns:" + turn.host + ":5349?transport=tcp",
         "turn:" + turn.host + ":80?transport=tcp", "turns:" + turn.host + ":443?transport=tcp"},
        turn.username,
        turn.credential});
    configuration.iceTransportPolicy = IceTransportPolicy::Relay;
    return configuration;
  }
  // The port is appended here, so the setting must be a host name alone. Username and credential
  // belong to a whole entry, which is why the STUN hosts, asked without a login, are kept apart
  // from the TURN URLs.
  configuration.iceServers.push_back(RtcIceServer{
      {"stun:" + settingOr(kServiceStunHostKey, kDefaultServiceStunHost) + ":19302"}, "", ""});
  configuration.iceServers.push_back(RtcIceServer{
      {"stun:" + settingOr(kServiceStunHost2Key, kDefaultServiceStunHost2) + ":19302"}, "", ""});
  configuration.iceServers.push_back(RtcIceServer{
      {"turn:" + turn.host + ":3478?transport=udp", "turn:" + turn.host + ":53?transport=udp"},
      turn.username,
      turn.credential});
  // ICE may settle on a direct path here and use the relay when none works.
  configuration.iceTransportPolicy = IceTransportPolicy::All;
  return configuration;
}

}  // namespace parlune
