#pragma once
// The signaling envelope: one JSON object per WebSocket text frame, with the message type,
// sender and addressee codes and a payload carried as raw JSON (a value, not a quoted text).

#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

struct SignalingMessage {
  std::string type;
  std::string from;     // left out when empty
  std::string to;       // left out when empty
  std::string payload;  // raw JSON text; left out when empty
};

// Nesting deeper than this is refused: such input is not a signaling message, and walking
// it recursively would exhaust the stack.
inline constexpr int kMaxSignalingJSONDepth = 256;

// The JSON text followed by one line feed. The payload must be valid JSON (it is embedded
// compacted, byte for byte otherwise); else the encoding error is returned.
Result<std::string> encodeSignalingMessage(const SignalingMessage& message);

// Decodes one received frame. "type", "from" and "to" must be texts when present; the
// payload is kept as compact JSON text.
Result<SignalingMessage> decodeSignalingMessage(std::string_view bytes);

// A payload read as an object whose members are texts (null members read as empty texts).
// An empty payload, another JSON type or a member of another type is an error.
Result<std::map<std::string, std::string>> decodeTextObject(const std::string& payload);

// Removes the white space outside strings from valid JSON text.
std::string compactJSON(std::string_view json);

// Whether the JSON text nests arrays and objects deeper than the limit (strings skipped).
bool jsonNestsDeeperThan(std::string_view json, int limit);

}  // namespace parlune
