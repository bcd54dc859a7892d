#include "session/webrtc_types.h"

#include <charconv>
#include <cstdlib>

#include "core/go_format.h"
#include "core/json.h"
#include "core/text.h"

namespace parlune {
namespace {

constexpr std::uint16_t kDefaultStunPort = 3478;
constexpr std::uint16_t kDefaultTurnPort = 3478;
constexpr std::uint16_t kDefaultTurnsPort = 5349;

std::vector<std::string> splitWords(std::string_view text, char separator) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find(separator, start), text.size());
    std::string word = trimSpace(text.substr(start, end - start));
    if (!word.empty()) words.push_back(std::move(word));
    start = end + 1;
  }
  return words;
}

// Percent-encodes everything but the unreserved characters, so a user name or credential
// can stand in the user-information part of a URI.
std::string uriEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

struct ParsedIceURL {
  std::string scheme;     // "stun", "turn" or "turns"
  std::string hostPort;   // "host:port" or "[v6]:port", port always present
  std::string transport;  // "udp", "tcp" or empty
};

Result<ParsedIceURL> parseIceURL(std::string_view rawURL) {
  const std::string url = trimSpace(rawURL);
  const auto invalid = [&](std::string_view why) {
    return Error(goFormat("invalid ICE server URL %q: %s", url, why));
  };
  const auto colon = url.find(':');
  if (colon == std::string::npos) return invalid("no scheme");
  ParsedIceURL parsed;
  parsed.scheme = toLowerASCII(url.substr(0, colon));
  std::uint16_t defaultPort = 0;
  if (parsed.scheme == "stun") {
    defaultPort = kDefaultStunPort;
  } else if (parsed.scheme == "turn") {
    defaultPort = kDefaultTurnPort;
  } else if (parsed.scheme == "turns") {
    defaultPort = kDefaultTurnsPort;
  } else {
    return invalid("unsupported scheme");
  }
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (startsWith(rest, "//")) rest.remove_prefix(2);

  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    if (query == "transport=udp" || query == "transport=tcp") {
      parsed.transport = std::string(query.substr(std::string_view("transport=").size()));
    } else {
      return invalid("unsupported query");
    }
    if (parsed.scheme == "stun") return invalid("a STUN URL takes no transport");
  }

  std::string_view host = rest;
  std::string_view port;
  if (startsWith(rest, "[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return invalid("unterminated IPv6 address");
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return invalid("garbage after the address");
      port = after.substr(1);
    }
  } else if (const auto portColon = rest.rfind(':'); portColon != std::string_view::npos) {
    host = rest.substr(0, portColon);
    port = rest.substr(portColon + 1);
  }
  if (host.empty() || host == "[]") return invalid("no host");
  if (host.find_first_of("/@ ") != std::string_view::npos) return invalid("bad host");
  unsigned portNumber = defaultPort;
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (ec != std::errc() || end != port.data() + port.size() || portNumber == 0 ||
        portNumber > 65535) {
      return invalid("bad port");
    }
  }
  parsed.hostPort = std::string(host) + ":" + std::to_string(portNumber);
  return parsed;
}

std::string candidateField(std::string_view candidate, std::size_t index) {
  const auto words = splitWords(candidate, ' ');
  return index < words.size() ? words[index] : std::string();
}

}  // namespace

std::vector<std::string> localAddressesFromEnvironment() {
  const char* value = std::getenv(kLocalAddressesEnv);
  if (!value) return {};
  return splitWords(value, ',');
}

Result<StackIceServers> toStackIceServers(const std::vector<RtcIceServer>& servers) {
  StackIceServers stack;
  std::string& relayTransport = stack.relayTransport;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      auto parsed = parseIceURL(url);
      if (!parsed) return Error(parsed.error());
      if (parsed->scheme == "stun") {
        if (stack.stunServer.empty()) stack.stunServer = "stun://" + parsed->hostPort;
        continue;
      }
      if (server.username.empty() || server.credential.empty()) {
        return Error(goFormat("TURN server %q needs a user name and a credential", url));
      }
      std::string turn = parsed->scheme + "://" + uriEscape(server.username) + ":" +
                         uriEscape(server.credential) + "@" + parsed->hostPort;
      if (!parsed->transport.empty()) turn += "?transport=" + parsed->transport;
      const std::string reachedBy =
          parsed->scheme == "turns" || parsed->transport == "tcp" ? "tcp" : "udp";
      if (stack.turnServers.empty()) {
        relayTransport = reachedBy;
      } else if (relayTransport != reachedBy) {
        relayTransport.clear();
      }
      stack.turnServers.push_back(std::move(turn));
    }
  }
  return stack;
}

std::string IceCandidateInit::toJson() const {
  Json json = Json::object();
  json["candidate"] = candidate;
  json["sdpMid"] = sdpMid ? Json(*sdpMid) : Json(nullptr);
  json["sdpMLineIndex"] = sdpMLineIndex ? Json(*sdpMLineIndex) : Json(nullptr);
  json["usernameFragment"] = usernameFragment ? Json(*usernameFragment) : Json(nullptr);
  return json.dump();
}

std::string IceCandidateInit::type() const {
  const auto words = splitWords(candidate, ' ');
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "typ") return words[i + 1];
  }
  return {};
}

std::string IceCandidateInit::transport() const {
  return toLowerASCII(candidateField(candidate, 2));
}

Result<IceCandidateInit> parseIceCandidateInit(std::string_view text) {
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return Error("ICE candidate is not valid JSON");
  if (!json.is_object()) return Error("ICE candidate is not a JSON object");
  const auto wrongType = [](std::string_view key) {
    return Error(goFormat("ICE candidate member %q has the wrong type", key));
  };
  IceCandidateInit init;
  if (const auto it = json.find("candidate"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return wrongType("candidate");
    init.candidate = trimSpace(it->get<std::string>());
    if (startsWith(init.candidate, "a=")) init.candidate.erase(0, 2);
  }
  if (const auto it = json.find("sdpMid"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return wrongType("sdpMid");
    init.sdpMid = it->get<std::string>();
  }
  if (const auto it = json.find("sdpMLineIndex"); it != json.end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 65535) {
      return wrongType("sdpMLineIndex");
    }
    init.sdpMLineIndex = static_cast<std::uint16_t>(it->get<std::uint64_t>());
  }
  if (const auto it = json.find("usernameFragment"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return wrongType("usernameFragment");
    init.usernameFragment = it->get<std::string>();
  }
  if (!init.candidate.empty() && !startsWith(init.candidate, "candidate:")) {
    return Error(goFormat("ICE candidate %q does not start with \"candidate:\"", init.candidate));
  }
  return init;
}

std::string_view toString(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::New:
      return "new";
    case PeerConnectionState::Connecting:
      return "connecting";
    case PeerConnectionState::Connected:
      return "connected";
    case PeerConnectionState::Disconnected:
      return "disconnected";
    case PeerConnectionState::Failed:
      return "failed";
    case PeerConnectionState::Closed:
      return "closed";
  }
  return "unknown";
}

std::string_view toString(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::New:
      return "new";
    case IceConnectionState::Checking:
      return "checking";
    case IceConnectionState::Connected:
      return "connected";
    case IceConnectionState::Completed:
      return "completed";
    case IceConnectionState::Failed:
      return "failed";
    case IceConnectionState::Disconnected:
      return "disconnected";
    case IceConnectionState::Closed:
      return "closed";
  }
  return "unknown";
}

std::string_view toString(IceGatheringState state) {
  switch (state) {
    case IceGatheringState::New:
      return "new";
    case IceGatheringState::Gathering:
      return "gathering";
    case IceGatheringState::Complete:
      return "complete";
  }
  return "unknown";
}

std::string_view toString(SignalingState state) {
  switch (state) {
    case SignalingState::Stable:
      return "stable";
    case SignalingState::HaveLocalOffer:
      return "have-local-offer";
    case SignalingState::HaveRemoteOffer:
      return "have-remote-offer";
    case SignalingState::HaveLocalPranswer:
      return "have-local-pranswer";
    case SignalingState::HaveRemotePranswer:
      return "have-remote-pranswer";
    case SignalingState::Closed:
      return "closed";
  }
  return "unknown";
}

}  // namespace parlune
