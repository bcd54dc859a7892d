#pragma once
// The signaling envelope as the server sees it: one JSON object per text frame with the
// members type, from, to and payload. The server reads only type and to, takes from from
// the connection, and passes the payload on byte for byte, so it is scanned, not decoded.

#include <optional>
#include <string>
#include <string_view>

namespace parlune::server {

struct Envelope {
  std::string type;
  std::string to;            // as sent, not yet sanitised; empty when absent
  std::string_view payload;  // the raw JSON value inside the scanned text; empty when absent
};

// The envelope of a message, or nothing when the text is not one well-formed JSON object or
// its type, from or to member is not a text. Later duplicates of a member win.
std::optional<Envelope> parseEnvelope(std::string_view text);

// Whether a message of this type is passed on to its addressee.
bool isRelayedType(std::string_view type);

// The message as delivered: type and payload unchanged, from and to set by the server.
// type is one of the relayed types and the codes are sanitised, so none needs escaping.
std::string relayedMessage(std::string_view type, std::string_view from, std::string_view to,
                           std::string_view payload);

std::string welcomeMessage(std::string_view code);
// The challenge a connection that names a device key must answer before it is welcomed:
// {"type":"challenge","payload":{"nonce":"<hex>"}}.
std::string challengeMessage(std::string_view nonceHex);

// The text of one member of a JSON object (a payload as parseEnvelope found it), or nothing
// when the text is not an object or the member is missing or not a text.
std::optional<std::string> textMember(std::string_view object, std::string_view name);
std::string peerNotFoundMessage(std::string_view code);

}  // namespace parlune::server
