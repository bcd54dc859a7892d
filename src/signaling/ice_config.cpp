#include "signaling/ice_config.h"

#include <cstdlib>

#include "app/app.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/http_get.h"

namespace parlune {
namespace {

constexpr auto kICEFetchTimeout = std::chrono::seconds(10);

// The shipped provider. Deployments override them in .env (see README).
constexpr const char* kDefaultStunHost = "stun.parlune.example";
constexpr const char* kDefaultTurnHost = "turn.parlune.example";
constexpr const char* kDefaultTurnUsername =
    "pln_cc54ff605e5a335072b8fd64b1207a4868497ed5863dacbf65c01d97efce";
constexpr const char* kDefaultTurnCredential =
    "1096840057b892ca7fde55ad0feac489087c78ec254f1bfbf0dcf10e4aba3463";

std::string settingOr(const char* key, const char* fallback) {
  const char* value = std::getenv(key);
  return value && *value ? std::string(value) : std::string(fallback);
}

Result<std::string> optionalText(const Json& object, const char* key, const std::string& where) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) {
    return Error("json: cannot read " + std::string(found->type_name()) + " as " + where + "." +
                 key);
  }
  return found->get<std::string>();
}

Result<std::vector<ICEServer>> serversFromJson(const Json& list, const std::string& where) {
  std::vector<ICEServer> out;
  if (list.is_null()) return out;
  if (!list.is_array()) {
    return Error("json: cannot read " + std::string(list.type_name()) + " as the list " + where);
  }
  for (const Json& entry : list) {
    if (entry.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!entry.is_object()) {
      return Error("json: cannot read " + std::string(entry.type_name()) + " as a server of " +
                   where);
    }
    ICEServer server;
    const auto urls = entry.find("urls");
    if (urls != entry.end() && !urls->is_null()) {
      if (!urls->is_array()) {
        return Error("json: cannot read " + std::string(urls->type_name()) + " as " + where +
                     ".urls (a list of texts)");
      }
      for (const Json& url : *urls) {
        if (!url.is_string()) {
          return Error("json: cannot read " + std::string(url.type_name()) + " as a URL of " +
                       where);
        }
        server.URLs.push_back(url.get<std::string>());
      }
    }
    auto username = optionalText(entry, "username", where);
    if (!username.ok()) return Error(username.error());
    auto credential = optionalText(entry, "credential", where);
    if (!credential.ok()) return Error(credential.error());
    server.Username = std::move(username.value());
    server.Credential = std::move(credential.value());
    out.push_back(std::move(server));
  }
  return out;
}

std::vector<ICEServer> defaultUDPServers() {
  const std::string stun = settingOr(kICEStunHostKey, kDefaultStunHost);
  const std::string turn = settingOr(kICETurnHostKey, kDefaultTurnHost);
  const std::string user = settingOr(kICETurnUsernameKey, kDefaultTurnUsername);
  const std::string credential = settingOr(kICETurnCredentialKey, kDefaultTurnCredential);
  return {
      ICEServer{{"stun:" + stun + ":3478"}, "", ""},
      ICEServer{{"stun:" + stun + ":53"}, "", ""},
      ICEServer{{"turn:" + turn + ":3478?transport=udp", "turn:" + turn + ":53?transport=udp"},
                user,
                credential},
  };
}

std::vector<ICEServer> defaultTCPServers() {
  const std::string turn = settingOr(kICETurnHostKey, kDefaultTurnHost);
  return {
      ICEServer{{"turn:" + turn + ":3478?transport=tcp", "turns:" + turn + ":5349?transport=tcp",
                 "turn:" + turn + ":80?transport=tcp", "turns:" + turn + ":443?transport=tcp"},
                settingOr(kICETurnUsernameKey, kDefaultTurnUsername),
                settingOr(kICETurnCredentialKey, kDefaultTurnCredential)}};
}

}  // namespace

void to_json(Json& j, const ICEServer& server) {
  j = Json::object();
  j["urls"] = server.URLs;
  if (!server.Username.empty()) j["username"] = server.Username;
  if (!server.Credential.empty()) j["credential"] = server.Credential;
}

void to_json(Json& j, const ICEConfig& config) {
  j = Json::object();
  j["udp"] = config.UDP;
  j["tcp"] = config.TCP;
}

Result<ICEConfig> iceConfigFromJson(const Json& j) {
  ICEConfig config;
  if (j.is_null()) return config;
  if (!j.is_object()) {
    return Error("json: cannot read " + std::string(j.type_name()) + " as iceServers");
  }
  for (auto [key, list] : {std::pair{"udp", &config.UDP}, std::pair{"tcp", &config.TCP}}) {
    const auto found = j.find(key);
    if (found == j.end()) continue;
    auto servers = serversFromJson(*found, std::string("iceServers.") + key);
    if (!servers.ok()) return Error(servers.error());
    *list = std::move(servers.value());
  }
  return config;
}

ICEConfig defaultICEConfig() {
  return ICEConfig{defaultUDPServers(), defaultTCPServers()};
}

TurnSettings turnSettings() {
  return TurnSettings{settingOr(kICETurnHostKey, kDefaultTurnHost),
                      settingOr(kICETurnUsernameKey, kDefaultTurnUsername),
                      settingOr(kICETurnCredentialKey, kDefaultTurnCredential)};
}

Result<ICEConfig> fetchRemoteICEConfig() {
  auto response = httpGet(serverBaseURL() + "/ice.php", kICEFetchTimeout);
  if (!response.ok()) return Error(response.error());
  if (response->statusCode >= 300) return Error("ice config failed: " + response->status);
  return parseICEAnswer(response->body);
}

Result<ICEConfig> parseICEAnswer(std::string_view body) {
  Json answer;
  try {
    answer = Json::parse(body);
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  if (!answer.is_object()) {
    return Error("json: cannot read " + std::string(answer.type_name()) + " as the ICE answer");
  }
  bool ok = false;
  if (const auto found = answer.find("ok"); found != answer.end() && !found->is_null()) {
    if (!found->is_boolean()) {
      return Error("json: cannot read " + std::string(found->type_name()) + " as ok");
    }
    ok = found->get<bool>();
  }
  ICEConfig config;
  if (const auto found = answer.find("iceServers"); found != answer.end()) {
    auto parsed = iceConfigFromJson(*found);
    if (!parsed.ok()) return Error(parsed.error());
    config = std::move(parsed.value());
  }
  if (!ok) return Error("ice config endpoint returned ok=false");
  return config;
}

std::vector<ICEServer> normalizeICEServers(const std::vector<ICEServer>& servers) {
  std::vector<ICEServer> out;
  for (const ICEServer& server : servers) {
    ICEServer clean;
    for (const std::string& url : server.URLs) {
      std::string trimmed = trimSpace(url);
      if (!trimmed.empty()) clean.URLs.push_back(std::move(trimmed));
    }
    if (clean.URLs.empty()) continue;
    clean.Username = trimSpace(server.Username);
    clean.Credential = trimSpace(server.Credential);
    out.push_back(std::move(clean));
  }
  return out;
}

ICEConfig normalizeICEConfig(const std::vector<ICEServer>& udp, const std::vector<ICEServer>& tcp) {
  ICEConfig config{normalizeICEServers(udp), normalizeICEServers(tcp)};
  if (config.UDP.empty()) config.UDP = defaultUDPServers();
  if (config.TCP.empty()) config.TCP = defaultTCPServers();
  return config;
}

ICEConfig App::GetICEConfig() {
  auto fetched = fetchRemoteICEConfig();
  if (!fetched.ok()) {
    logLine("ice config fetch failed, using defaults:", fetched.error());
    return defaultICEConfig();
  }
  return normalizeICEConfig(fetched->UDP, fetched->TCP);
}

}  // namespace parlune
