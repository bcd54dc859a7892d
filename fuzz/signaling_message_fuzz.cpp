// A signaling frame as received, then its payload read as the welcome and error messages
// read theirs (an object of texts, the code cleaned, the reason formatted). A frame that
// decodes must encode again and decode to the same message.

#include <string>
#include <string_view>

#include "core/go_format.h"
#include "fuzz_support.h"
#include "identity/device_code.h"
#include "signaling/signaling_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Also the payload on its own: the fuzzer then reaches the welcome and error readers
  // without having to build a whole envelope first.
  for (const std::string& payload : {std::string(bytes), std::string()}) {
    if (payload.empty()) break;
    auto members = decodeTextObject(payload);
    if (!members.ok()) continue;
    const std::string code = sanitizeDeviceID((*members)["id"]);
    for (const char c : code) {
      fuzz::expect((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'), "cleaned code");
    }
    (void)goFormat("'%s' ID'li kullanici bulunamadi.", (*members)["id"]);
  }

  auto message = decodeSignalingMessage(bytes);
  if (!message.ok()) return 0;
  if (!message->payload.empty()) (void)decodeTextObject(message->payload);

  auto encoded = encodeSignalingMessage(message.value());
  fuzz::expect(encoded.ok(), "a decoded message does not encode");
  auto again = decodeSignalingMessage(encoded.value());
  fuzz::expect(again.ok(), "an encoded message does not decode");
  fuzz::expect(again->type == message->type && again->from == message->from &&
                   again->to == message->to && again->payload == message->payload,
               "signaling round trip changed the message");
  return 0;
}
