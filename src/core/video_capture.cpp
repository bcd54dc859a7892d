/*
 * Keeps the Corvane codec preference in memory, mirrors it to a file in the user's data folder,
 * and names the codec in use. The in-memory flag answers queries and starts as false until a load
 * or a set changes it. The lock covers just the flag, so file access and logging never hold up
 * readers.
 */
#include "core/video_capture.h"

#include <filesystem>
#include <shared_mutex>

#include "core/file_io.h"
#include "core/logging.h"
#include "core/text.h"
#include "platform/folders.h"
#include "platform/library_probe.h"

namespace parlune {
namespace {

std::shared_mutex corvaneMu;
bool useCorvane = false;  // guarded by corvaneMu

}  // namespace

std::string getCorvaneConfigPath() {
  return userDataFile("parlune_corvane.dat");
}

void loadCorvaneSetting() {
  const std::string path = getCorvaneConfigPath();
  auto content = readWholeFile(path);
  // An unreadable or missing file leaves the current flag as it is.
  if (!content.ok()) return;
  // Surrounding white space is tolerated, but other content, "True" included, means false.
  const bool enabled = trimSpace(content.value()) == "true";
  {
    std::unique_lock lock(corvaneMu);
    useCorvane = enabled;
  }
  logf("[Codec] Loaded Corvane setting from %s: %v", path, enabled);
}

Status saveCorvaneSetting(bool enabled) {
  const std::string path = getCorvaneConfigPath();
  if (Status written = writeFileAtomically(path, enabled ? "true" : "false", 0600); !written.ok()) {
    return Error("codec preference not saved to " + path + ": " + written.error());
  }
  return Status::success();
}

bool GetGlobalUseCorvaneCodec() {
  std::shared_lock lock(corvaneMu);
  return useCorvane;
}

Status SetGlobalUseCorvaneCodec(bool enabled) {
  {
    std::unique_lock lock(corvaneMu);
    // The flag changes before the save, so a failed write returns an error while the new choice
    // stays in effect for this process.
    useCorvane = enabled;
  }
  logf("[Codec] Corvane experimental codec preference set to: %v", enabled);
  return saveCorvaneSetting(enabled);
}

std::string probeSelectedCodecPlatform() {
  // The first library that loads decides, so AMD wins when both are present.
  if (canLoadLibrary(kAmdEncoderRuntime)) return "h264_amf (AMD Radeon Hardware Encoder)";
  if (canLoadLibrary(kNvidiaEncoderRuntime)) return "h264_nvenc (NVIDIA NVENC Hardware Encoder)";
  return "software-fallback (JPEG/PNG)";
}

std::string ProbeSelectedCodec() {
  if (GetGlobalUseCorvaneCodec()) return "Corvane";
  return probeSelectedCodecPlatform();
}

}  // namespace parlune
