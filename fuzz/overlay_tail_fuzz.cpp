// The tail of an installer or of the executable, searched for the "PLN_USER_ID=" marker.

#include <string_view>

#include "core/user_id.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  const auto id = parseOverlayTail(tail);
  const bool hasMarker = tail.find(kOverlayMarker) != std::string_view::npos;
  fuzz::expect(id.has_value() == hasMarker, "a user ID exactly when the marker is present");
  if (id) {
    for (const char c : *id) fuzz::expect(c >= '0' && c <= '9', "user ID of digits only");
    fuzz::expect(id->size() <= tail.size(), "user ID longer than the tail");
  }
  return 0;
}
