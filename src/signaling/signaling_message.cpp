/*
 * Turns signaling messages into JSON text and back, and reads flat text payloads. Encoding builds
 * the envelope through the JSON library but splices the payload in as text, so its number
 * spellings and member order survive. Every parse goes through one helper that measures nesting
 * first and turns parser exceptions into error results. The two text scanners share no state with
 * it; they track only whether they are inside a string and whether the last character was an
 * escaping backslash.
 */
#include "signaling/signaling_message.h"

#include "core/json.h"

namespace parlune {
namespace {

Result<Json> parseBounded(std::string_view text) {
  // The depth scan is a flat loop over the text, so it must run before the parser sees the input.
  if (jsonNestsDeeperThan(text, kMaxSignalingJSONDepth)) {
    return Error("json: nesting depth exceeds " + std::to_string(kMaxSignalingJSONDepth));
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

Result<std::string> textMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  // Missing and null both read as empty text, so a caller cannot tell them apart; only another
  // type is an error.
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) {
    return Error(std::string("json: cannot read ") + found->type_name() + " as the text member " +
                 key);
  }
  return found->get<std::string>();
}

}  // namespace

std::string compactJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (inString) {
      out += c;
      // An escaped character never ends the string: in "a\" b" the quote after the backslash is
      // skipped over, so the blank behind it is kept.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

bool jsonNestsDeeperThan(std::string_view json, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, [[1]] reaches depth 2 and passes, while [[[ returns true at the third
      // bracket without reading further.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Result<std::string> encodeSignalingMessage(const SignalingMessage& message) {
  Json envelope = Json::object();
  envelope["type"] = message.type;
  if (!message.from.empty()) envelope["from"] = message.from;
  if (!message.to.empty()) envelope["to"] = message.to;
  std::string text = envelope.dump();
  if (!message.payload.empty()) {
    // The payload is parsed only to validate it and the result is dropped; compactJSON and the
    // splice below rely on valid input.
    if (auto valid = parseBounded(message.payload); !valid.ok()) {
      return Error("invalid payload: " + valid.error());
    }
    // {"type":"offer"} loses its brace and becomes {"type":"offer","payload":{...}}. The leading
    // comma is correct because "type" is always written, so the object is never empty.
    text.pop_back();  // the closing brace; the payload goes in as written, compacted
    text += ",\"payload\":" + compactJSON(message.payload) + "}";
  }
  return text + "\n";
}

Result<SignalingMessage> decodeSignalingMessage(std::string_view bytes) {
  auto parsed = parseBounded(bytes);
  if (!parsed.ok()) return Error(parsed.error());
  const Json& json = parsed.value();
  SignalingMessage message;
  // A frame holding just null decodes to a message with all fields empty, not to an error.
  if (json.is_null()) return message;
  if (!json.is_object()) {
    return Error(std::string("json: cannot read ") + json.type_name() + " as a signaling message");
  }
  for (auto [key, field] : {std::pair{"type", &message.type}, std::pair{"from", &message.from},
                            std::pair{"to", &message.to}}) {
    auto value = textMember(json, key);
    if (!value.ok()) return Error(value.error());
    *field = std::move(value.value());
  }
  // A payload of null is kept as the four-letter text null; only an absent member leaves the field
  // empty.
  if (const auto payload = json.find("payload"); payload != json.end()) {
    message.payload = payload->dump();
  }
  return message;
}

Result<std::map<std::string, std::string>> decodeTextObject(const std::string& payload) {
  if (payload.empty()) return Error("unexpected end of JSON input");
  auto parsed = parseBounded(payload);
  if (!parsed.ok()) return Error(parsed.error());
  const Json& json = parsed.value();
  std::map<std::string, std::string> out;
  if (json.is_null()) return out;
  if (!json.is_object()) {
    return Error(std::string("json: cannot read ") + json.type_name() + " as an object of texts");
  }
  for (const auto& [key, value] : json.items()) {
    // {"id":null} gives an entry "id" with empty text, so the key still exists in the map.
    if (value.is_null()) {
      out[key] = "";
    } else if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else {
      return Error(std::string("json: cannot read ") + value.type_name() + " as the text member " +
                   key);
    }
  }
  return out;
}

}  // namespace parlune
