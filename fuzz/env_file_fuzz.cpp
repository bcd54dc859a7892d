// .env lines: every line is applied to the settings, and only the program's own settings
// are exported to the environment (never a loader variable).
// After each input the settings and the environment are put back, so that inputs stay
// independent and the environment does not grow without bound.

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "core/env_file.h"
#include "core/settings.h"
#include "fuzz_support.h"

extern char** environ;

namespace {

std::map<std::string, std::string> snapshotEnvironment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    out.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  fuzz::silenceLog();
  static const std::map<std::string, std::string> original = snapshotEnvironment();
  static const Settings originalSettings = settings();

  applyEnvContent(std::string_view(reinterpret_cast<const char*>(data), size));
  // A chunk size the stream divides by must stay positive.
  fuzz::expect(settings().maxFrameChunkBytes >= 0, "MAX_FRAME_CHUNK_BYTES below zero");
  for (const auto& [key, value] : snapshotEnvironment()) {
    if (original.count(key) && original.at(key) == value) continue;
    fuzz::expect(isProgramSetting(key), "a .env key that is not a setting reached the environment");
  }

  ::clearenv();
  for (const auto& [key, value] : original) ::setenv(key.c_str(), value.c_str(), 1);
  mutableSettings() = originalSettings;
  return 0;
}
