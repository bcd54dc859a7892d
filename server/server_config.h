#pragma once
// Settings of parlune-server. Every setting is a command-line flag and an environment
// variable (PARLUNE_SERVER_ and the flag's name in capitals); a flag wins over the variable.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune::server {

struct ServerConfig {
  std::string listenHost = "0.0.0.0";
  unsigned short listenPort = 8080;
  std::string tlsCertFile;  // both set: the port speaks TLS only (wss://, https://)
  std::string tlsKeyFile;
  unsigned threads = 0;  // 0: one per processor

  // Limits; 0 turns a count limit off.
  std::size_t maxMessageBytes = 64 * 1024;
  unsigned maxMessagesPerSecond = 50;
  unsigned maxConnectionsPerAddress = 100;
  unsigned maxConnections = 0;  // 0: the descriptor limit less kReservedDescriptors
  // What one code may receive from all senders together; a sender over it is closed.
  unsigned maxTargetMessagesPerSecond = 100;
  std::size_t maxTargetBytesPerSecond = 256 * 1024;
  std::size_t maxQueuedBytes = 1024 * 1024;
  std::chrono::seconds handshakeTimeout{10};
  std::chrono::seconds idleTimeout{60};

  // Scale-out: several instances sharing one Redis.
  std::string redisUrl;
  std::string redisPrefix = "parlune:";
  std::chrono::seconds presenceTtl{10};

  // Web endpoints.
  std::string iceConfigFile;
  std::string turnSecret;  // from --turn-secret or --turn-secret-file; never logged
  std::chrono::seconds turnCredentialTtl{24 * 3600};
  std::string appVersion;
  std::string desktopInstaller;
  std::string serviceInstaller;
  std::string installerDir;
};

// Descriptors kept for the server's own files (Redis, installer downloads, the log) when the
// connection limit follows the descriptor limit.
inline constexpr unsigned kReservedDescriptors = 64;

struct ParsedCommandLine {
  ServerConfig config;
  bool helpRequested = false;
};

// Reads the environment (through getEnv) and then the flags. Errors name the setting.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
Result<ParsedCommandLine> parseServerCommandLine(const std::vector<std::string>& args,
                                                 const EnvLookup& getEnv);

// The --help text: every flag with its variable, default and meaning.
std::string serverUsage();

}  // namespace parlune::server
