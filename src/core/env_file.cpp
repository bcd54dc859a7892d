#include "core/env_file.h"

#include <cstdlib>
#include <filesystem>

#include "core/file_io.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/folders.h"

namespace parlune {
namespace {

std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Accepts an optional sign and decimal digits only, like a strict integer parse.
bool parseDecimal(const std::string& text, long long& out) {
  if (text.empty()) return false;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

void applySetting(const std::string& key, const std::string& value) {
  Settings& s = mutableSettings();
  if (key == "USER_ID") {
    s.userID = value;
    logLine("[Env] Overriding USER_ID:", value);
  } else if (key == "SERVER_URL") {
    s.serverURL = value;
    logLine("[Env] Overriding SERVER_URL:", value);
  } else if (key == "SIGNALING_SERVER") {
    s.signalingServer = value;
    logLine("[Env] Overriding SIGNALING_SERVER:", value);
  } else if (key == "MAX_FRAME_CHUNK_BYTES") {
    long long parsed = 0;
    if (parseDecimal(value, parsed) && parsed > 0 && parsed <= 0x7fffffff) {
      s.maxFrameChunkBytes = static_cast<int>(parsed);
    }
  } else if (key == "APP_VERSION") {
    s.appVersion = value;
  } else if (key == "META_PREFIX") {
    s.metaPrefix = value;
  } else if (key == "INPUT_PREFIX") {
    s.inputPrefix = value;
  } else if (key == "STREAM_PREFIX") {
    s.streamPrefix = value;
  } else if (key == "CLIPBOARD_PREFIX") {
    s.clipboardPrefix = value;
  } else if (key == "FRAME_START_PREFIX") {
    s.frameStartPrefix = value;
  } else if (key == "localCodeEncryptionSecret") {
    s.localCodeEncryptionSecret = value;
  } else if (key == "defaultDesktopInstallerFilename") {
    s.defaultDesktopInstallerFilename = value;
  } else if (key == "defaultServiceInstallerFilename") {
    s.defaultServiceInstallerFilename = value;
  } else if (key == "TELEMETRY_LOG_PATH") {
    s.telemetryLogPath = value;
  } else if (key == "RUNTIME_RECORD_DIR") {
    if (!value.empty()) s.runtimeRecordFolder = value;
  }
}

}  // namespace

void applyEnvContent(std::string_view content) {
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string line = trimSpace(content.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimSpace(std::string_view(line).substr(0, equals));
    const std::string value = unquote(trimSpace(std::string_view(line).substr(equals + 1)));
    applySetting(key, value);
    // Failures (an empty name, a name with "=") are ignored, as for any environment write.
    if (!key.empty()) ::setenv(key.c_str(), value.c_str(), 1);
  }
}

void loadEnvFileFrom(const std::string& path) {
  if (!pathExists(path)) return;
  auto content = readWholeFile(path);
  if (!content.ok()) {
    logLine("[Env] Error reading .env file:", content.error());
    return;
  }
  logLine("[Env] Loading configuration from:", path);
  applyEnvContent(content.value());
}

void loadEnvFile() {
  std::string path = ".env";
  if (auto folder = executableFolder(); folder.ok()) {
    const std::string besideExecutable = (std::filesystem::path(folder.value()) / ".env").string();
    if (pathExists(besideExecutable)) path = besideExecutable;
  }
  loadEnvFileFrom(path);
}

}  // namespace parlune
