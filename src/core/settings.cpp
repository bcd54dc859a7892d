/*
 * Supplies the process's single settings object, filled from build-time and literal defaults when
 * first asked for. Readers and the start sequence share that object without a lock, so changes
 * must be finished before other threads read it.
 */
#include "core/settings.h"

#include "build_config.h"

namespace parlune {

Settings defaultSettings() {
  Settings s;
  s.signalingServer = PARLUNE_DEFAULT_SIGNALING_URL;
  s.serverURL = PARLUNE_DEFAULT_SERVER_URL;
  s.appVersion = PARLUNE_DEFAULT_APP_VERSION;  // "1.0.0" unless the build sets another
  // Fields not assigned here, such as userID and runtimeRecordFolder, stay empty.
  s.metaPrefix = "meta:";
  s.inputPrefix = "input:";
  s.streamPrefix = "stream:";
  s.clipboardPrefix = "clipboard:";
  s.frameStartPrefix = "frame-start:";
  s.maxFrameChunkBytes = 16384;
  s.clipboardMaxBytes = 8 * 1024 * 1024;
  s.localCodeEncryptionSecret = PARLUNE_DEFAULT_LOCAL_CODE_SECRET;
  s.defaultDesktopInstallerFilename = "parlune_amd64.deb";
  s.defaultServiceInstallerFilename = "parlune-service_amd64.deb";
  return s;
}

Settings& mutableSettings() {
  static Settings current = defaultSettings();
  return current;
}

const Settings& settings() {
  return mutableSettings();
}

std::string serverBaseURL() {
  // Works on a copy, so the stored URL keeps its slashes.
  std::string url = settings().serverURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace parlune
