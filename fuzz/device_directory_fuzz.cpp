// devices.json as found on disk: a file that parses is written again and parses to the
// same directory, so a load followed by the next save never loses or alters anything.

#include <string>

#include "fuzz_support.h"
#include "identity/device_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  auto directory = parseDeviceDirectory(std::string(reinterpret_cast<const char*>(data), size));
  if (!directory.ok()) return 0;
  auto again = parseDeviceDirectory(serializeDeviceDirectory(directory.value()));
  fuzz::expect(again.ok(), "a written directory does not parse");
  fuzz::expect(
      serializeDeviceDirectory(again.value()) == serializeDeviceDirectory(directory.value()),
      "directory round trip changed it");
  return 0;
}
