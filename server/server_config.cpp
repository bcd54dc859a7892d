/*
 * Turns environment variables and command-line arguments into a ServerConfig, driven by the table
 * in settings(). Each row carries a closure that checks a text and stores it in one part of the
 * configuration; both input passes and the usage text walk the same rows. Variables are applied
 * first and arguments second, so the later write wins. Rules that span two settings are checked
 * after both passes. The defaults in the table are only printed: a setting nobody gives keeps the
 * initial value from ServerConfig, so the two have to agree.
 */
#include "server_config.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "core/text.h"

namespace parlune::server {
namespace {

using Apply = std::function<Status(ServerConfig&, const std::string&)>;

struct Setting {
  // Written without the leading dashes; the variable name is derived from it, so renaming a flag
  // renames its variable.
  const char* flag;
  const char* valueName;
  // For the usage text only; an empty string leaves the default out of it.
  const char* defaultText;
  const char* help;
  // Returns an error without the flag's name; the parser puts the flag or variable in front.
  Apply apply;
};

std::string envName(const std::string& flag) {
  std::string name = "PARLUNE_SERVER_";
  // The cast to unsigned char is needed because toupper() is undefined for negative values.
  // "max-connections" becomes PARLUNE_SERVER_MAX_CONNECTIONS.
  for (char c : flag) name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Accepts digits with optional space around them and nothing else. "10x" fails because parsing
// stops before the end, "-1" and "+5" because from_chars takes no such sign here, and a number too
// large for the type through ec.
Result<unsigned long long> parseNumber(const std::string& text, unsigned long long max) {
  const std::string clean = trimSpace(text);
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (clean.empty() || ec != std::errc() || end != clean.data() + clean.size() || value > max) {
    return Error("not a whole number up to " + std::to_string(max) + ": \"" + text + "\"");
  }
  return value;
}

// Builds the closure for a numeric field. The caller must choose a max that fits Field, because
// the cast would cut a larger value silently. With the default min of 0, zero passes, which
// several settings use for "no limit".
template <typename Field>
Apply number(Field ServerConfig::*field, unsigned long long max, unsigned long long min = 0) {
  return [field, max, min](ServerConfig& config, const std::string& text) -> Status {
    auto value = parseNumber(text, max);
    if (!value) return Error(value.error());
    if (*value < min) return Error("must be at least " + std::to_string(min));
    config.*field = static_cast<Field>(*value);
    return {};
  };
}

Apply seconds(std::chrono::seconds ServerConfig::*field, unsigned long long min) {
  return [field, min](ServerConfig& config, const std::string& text) -> Status {
    // Caps durations at 365 days, 31536000 seconds.
    auto value = parseNumber(text, 365ULL * 24 * 3600);
    if (!value) return Error(value.error());
    if (*value < min) return Error("must be at least " + std::to_string(min) + " seconds");
    config.*field = std::chrono::seconds(*value);
    return {};
  };
}

// Accepts any text, even an empty one, so an empty flag value can clear what the environment set.
Apply text(std::string ServerConfig::*field) {
  return [field](ServerConfig& config, const std::string& value) -> Status {
    config.*field = trimSpace(value);
    return {};
  };
}

// An installer name is a bare file name inside the installer folder.
Apply fileName(std::string ServerConfig::*field) {
  return [field](ServerConfig& config, const std::string& value) -> Status {
    const std::string name = trimSpace(value);
    // Both kinds of slash are refused on every platform. An empty name passes and leaves the
    // setting unset.
    if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
      return Error("must be a bare file name: \"" + value + "\"");
    }
    config.*field = name;
    return {};
  };
}

Status applyListen(ServerConfig& config, const std::string& value) {
  const std::string clean = trimSpace(value);
  // Splits at the last colon because an IPv6 host has its own: "[::1]:8080" gives "[::1]" and
  // "8080". The brackets are then removed, as open() parses the bare address. Whether the host is
  // an IP address is not checked until then.
  const auto colon = clean.rfind(':');
  if (colon == std::string::npos) return Error("expected HOST:PORT: \"" + value + "\"");
  std::string host = clean.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return Error("expected HOST:PORT: \"" + value + "\"");
  auto port = parseNumber(clean.substr(colon + 1), 65535);
  if (!port) return Error(port.error());
  // Stored only once both parts have parsed, so a bad port leaves the earlier address in place.
  config.listenHost = host;
  config.listenPort = static_cast<unsigned short>(*port);
  return {};
}

// Writes the same field as turn-secret. Among variables the file wins, because its row comes later
// in the table; among arguments the last one given wins.
Status applySecretFile(ServerConfig& config, const std::string& value) {
  const std::string path = trimSpace(value);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot read \"" + path + "\"");
  std::ostringstream content;
  content << in.rdbuf();
  // Trimming drops the newline that editors put at the end of a file, which would otherwise become
  // part of the secret. A file of nothing but white space therefore counts as empty.
  config.turnSecret = trimSpace(content.str());
  if (config.turnSecret.empty()) return Error("\"" + path + "\" is empty");
  return {};
}

// Built on first use and unchanged afterwards, so pointers to its rows stay valid. Row order is
// the order of the usage text and of applying the variables. In the numeric rows the maximum comes
// before the optional minimum: max-message-bytes takes 256 to 67108864, so 0 is an error there.
const std::vector<Setting>& settings() {
  static const std::vector<Setting> table = {
      {"listen", "HOST:PORT", "0.0.0.0:8080", "address and port to listen on (port 0: any free port)",
       applyListen},
      {"tls-cert", "FILE", "", "PEM certificate chain; with --tls-key the port speaks TLS only",
       text(&ServerConfig::tlsCertFile)},
      {"tls-key", "FILE", "", "PEM private key of --tls-cert", text(&ServerConfig::tlsKeyFile)},
      {"threads", "N", "0", "network threads (0: one per processor)", number(&ServerConfig::threads, 256)},
      {"max-message-bytes", "N", "65536", "largest signaling message a client may send",
       number(&ServerConfig::maxMessageBytes, 64ULL << 20, 256)},
      {"max-messages-per-second", "N", "50",
       "messages a connection may send per second, in bursts up to as many (0: no limit)",
       number(&ServerConfig::maxMessagesPerSecond, 1000000)},
      {"max-connections-per-address", "N", "100",
       "open connections from one source address (0: no limit)",
       number(&ServerConfig::maxConnectionsPerAddress, 1000000)},
      {"max-connections", "N", "0",
       "open connections in all; over it a connection is answered 503 and closed (0: the "
       "descriptor limit, raised to its hard limit at start, less 64)",
       number(&ServerConfig::maxConnections, 10000000)},
      {"max-target-messages-per-second", "N", "100",
       "messages one code may receive per second from all senders together; a sender over "
       "it is closed (0: no limit)",
       number(&ServerConfig::maxTargetMessagesPerSecond, 1000000)},
      {"max-target-bytes-per-second", "N", "262144",
       "bytes one code may receive per second from all senders together; a sender over it is "
       "closed (0: no limit; else at least --max-message-bytes)",
       number(&ServerConfig::maxTargetBytesPerSecond, 1ULL << 30)},
      {"max-queued-bytes", "N", "1048576",
       "bytes waiting to be sent to one slow client before it is disconnected",
       number(&ServerConfig::maxQueuedBytes, 1ULL << 30, 4096)},
      {"handshake-timeout", "SECONDS", "10",
       "time for the TLS handshake, the HTTP request and the WebSocket close",
       seconds(&ServerConfig::handshakeTimeout, 1)},
      {"idle-timeout", "SECONDS", "60",
       "a connection silent this long is dropped; pings are sent after half of it",
       seconds(&ServerConfig::idleTimeout, 2)},
      {"redis", "URL", "",
       "redis://[[USER]:PASSWORD@]HOST[:PORT][/DB] shared by all instances (empty: this instance alone)",
       text(&ServerConfig::redisUrl)},
      {"redis-prefix", "TEXT", "parlune:", "prefix of every Redis key and channel",
       text(&ServerConfig::redisPrefix)},
      {"presence-ttl", "SECONDS", "10",
       "codes of an instance that stops refreshing them are released after this time",
       seconds(&ServerConfig::presenceTtl, 3)},
      {"ice-config", "FILE", "",
       "JSON file {\"udp\": [ICEServer...], \"tcp\": [...]} answered at /ice.php (empty: 404)",
       text(&ServerConfig::iceConfigFile)},
      {"turn-secret", "TEXT", "",
       "TURN REST shared secret (coturn use-auth-secret): /ice.php hands out time-limited "
       "credentials for turn: and turns: URLs; prefer the variable or --turn-secret-file",
       text(&ServerConfig::turnSecret)},
      {"turn-secret-file", "FILE", "", "file holding the TURN shared secret", applySecretFile},
      {"turn-credential-ttl", "SECONDS", "86400", "lifetime of a TURN credential",
       seconds(&ServerConfig::turnCredentialTtl, 60)},
      {"app-version", "TEXT", "", "version answered at /version.php (empty: 404)",
       text(&ServerConfig::appVersion)},
      {"desktop-installer", "NAME", "", "desktop installer file name answered at /desktop_installer.php",
       fileName(&ServerConfig::desktopInstaller)},
      {"service-installer", "NAME", "", "service installer file name answered at /service_installer.php",
       fileName(&ServerConfig::serviceInstaller)},
      {"installer-dir", "DIR", "",
       "folder whose files (installers and their signatures) are served at /NAME (empty: none)",
       text(&ServerConfig::installerDir)},
  };
  return table;
}

// Matches the whole name, case included; null means there is no such flag.
const Setting* findSetting(const std::string& flag) {
  for (const Setting& s : settings()) {
    if (flag == s.flag) return &s;
  }
  return nullptr;
}

}  // namespace

std::string serverUsage() {
  std::string out =
      "Usage: parlune-server [--FLAG VALUE | --FLAG=VALUE]...\n"
      "The Parlune signaling server (WebSocket at /ws) and web endpoints (/ice.php, /version.php,\n"
      "/desktop_installer.php, /service_installer.php, installer files).\n"
      "Every flag can also be given as the environment variable shown; the flag wins.\n\n";
  for (const Setting& s : settings()) {
    std::string head = std::string("  --") + s.flag + " " + s.valueName;
    out += head + "\n      " + s.help + "\n      env " + envName(s.flag);
    if (*s.defaultText) out += ", default " + std::string(s.defaultText);
    out += "\n";
  }
  out += "  --help\n      this text\n";
  return out;
}

// Stops at the first error. A help request does not end parsing, so "--help --bogus" still fails,
// and so does a help request beside settings that contradict each other.
Result<ParsedCommandLine> parseServerCommandLine(const std::vector<std::string>& args,
                                                 const EnvLookup& getEnv) {
  ParsedCommandLine parsed;
  for (const Setting& s : settings()) {
    const auto value = getEnv(envName(s.flag));
    // Only an absent variable is skipped. One that is present but empty is applied, which for a
    // number is an error.
    if (!value) continue;
    if (Status status = s.apply(parsed.config, *value); !status) {
      return Error(envName(s.flag) + ": " + status.error());
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.helpRequested = true;
      continue;
    }
    if (!startsWith(arg, "--")) return Error("unexpected argument \"" + arg + "\"");
    std::string flag = arg.substr(2);
    std::optional<std::string> value;
    // Splits at the first equals sign, so "--redis-prefix=a=b" gives the value "a=b". The value is
    // copied out before resize() cuts it off. "--redis=" yields an empty value, not a missing one,
    // and does not consume the next argument.
    if (const auto eq = flag.find('='); eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
    }
    const Setting* setting = findSetting(flag);
    if (!setting) return Error("unknown flag --" + flag);
    if (!value) {
      if (i + 1 >= args.size()) return Error("--" + flag + " needs a value");
      // Takes the next argument as it is, even if it starts with dashes, and steps past it so that
      // it is not read as a flag.
      value = args[++i];
    }
    if (Status status = setting->apply(parsed.config, *value); !status) {
      return Error("--" + flag + ": " + status.error());
    }
  }
  const ServerConfig& c = parsed.config;
  // Checked here rather than per setting, so the certificate may come from a variable and the key
  // from a flag, in any order.
  if (c.tlsCertFile.empty() != c.tlsKeyFile.empty()) {
    return Error("--tls-cert and --tls-key go together");
  }
  // Zero means no limit and is exempt. Equal values pass: a budget of 262144 allows messages of
  // 262144 bytes, but not 262145.
  if (c.maxTargetBytesPerSecond != 0 && c.maxTargetBytesPerSecond < c.maxMessageBytes) {
    // A message larger than one second's budget could never be delivered.
    return Error("--max-target-bytes-per-second must be at least --max-message-bytes");
  }
  return parsed;
}

}  // namespace parlune::server
