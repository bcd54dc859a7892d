// The answer of the ICE endpoint ("/ice.php"), then the cleaning of its two lists. What
// the cleaning returns is always usable: no list empty, no server without a URL, no blank
// URL.

#include <string_view>

#include "core/text.h"
#include "fuzz_support.h"
#include "signaling/ice_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  auto config = parseICEAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config.ok()) return 0;
  const ICEConfig clean = normalizeICEConfig(config->UDP, config->TCP);
  for (const auto* list : {&clean.UDP, &clean.TCP}) {
    fuzz::expect(!list->empty(), "a cleaned list is empty");
    for (const ICEServer& server : *list) {
      fuzz::expect(!server.URLs.empty(), "a server without URLs");
      for (const std::string& url : server.URLs) {
        fuzz::expect(!url.empty() && url == trimSpace(url), "a blank or untrimmed URL");
      }
    }
  }
  // What the interface receives is serialisable.
  (void)Json(clean).dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
