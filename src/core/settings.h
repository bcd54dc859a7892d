#pragma once
// Process-wide settings, named by their .env keys. They are written only during the
// start sequence, before any task of the program runs, and read freely afterwards.

#include <cstddef>
#include <string>

namespace parlune {

struct Settings {
  std::string signalingServer;   // SIGNALING_SERVER
  std::string serverURL;         // SERVER_URL
  std::string userID;            // USER_ID
  std::string appVersion;        // APP_VERSION
  std::string metaPrefix;        // META_PREFIX
  std::string inputPrefix;       // INPUT_PREFIX
  std::string streamPrefix;      // STREAM_PREFIX
  std::string clipboardPrefix;   // CLIPBOARD_PREFIX
  std::string frameStartPrefix;  // FRAME_START_PREFIX
  int maxFrameChunkBytes = 0;    // MAX_FRAME_CHUNK_BYTES
  // CLIPBOARD_MAX_BYTES: the largest clipboard content sent or taken in a session
  std::size_t clipboardMaxBytes = 0;
  std::string localCodeEncryptionSecret;
  std::string defaultDesktopInstallerFilename;
  std::string defaultServiceInstallerFilename;
  std::string telemetryLogPath;  // TELEMETRY_LOG_PATH (empty: telemetry.log beside service.log)
  // RUNTIME_RECORD_DIR (tests): the runtime folder instead of the default (core/private_folder.h)
  std::string runtimeRecordFolder;
};

Settings defaultSettings();

const Settings& settings();

// For the start sequence and for tests only.
Settings& mutableSettings();

// Base URL of the web endpoints without a trailing "/".
std::string serverBaseURL();

}  // namespace parlune
