#pragma once
// Small helpers shared by the parlune-server tests: joining as an installation.

#include <gtest/gtest.h>

#include <string>

#include "identity/device_code.h"
#include "support/signaling_harness.h"

namespace parlune::testing {

inline std::string derivedCode(const std::string& installID) { return stableDeviceID(installID).value(); }

inline std::string joinTarget(const std::string& installID, const std::string& claimedCode) {
  std::string target = "/ws";
  std::string query;
  if (!claimedCode.empty()) query += "id=" + claimedCode;
  if (!installID.empty()) query += (query.empty() ? "" : "&") + std::string("install_id=") + installID;
  return query.empty() ? target : target + "?" + query;
}

struct Joined {
  std::unique_ptr<WsClient> client;
  std::string code;
};

// Connects as the installation (claiming its derived code unless told otherwise) and reads
// the welcome.
inline Joined joinAs(unsigned short port, const std::string& installID,
                     std::optional<std::string> claimedCode = std::nullopt,
                     WsConnectOptions options = {}) {
  options.target = joinTarget(installID, claimedCode ? *claimedCode
                                                     : (installID.empty() ? "" : derivedCode(installID)));
  auto connected = connectWebSocket(port, options);
  if (!connected.client) {
    ADD_FAILURE() << "connect failed: " << connected.error << " " << connected.httpStatus << " "
                  << connected.httpBody;
    return {};
  }
  const Json welcome = connected.client->readJson();
  EXPECT_EQ(welcome.value("type", ""), "welcome") << welcome.dump();
  Joined joined;
  joined.client = std::move(connected.client);
  if (welcome.contains("payload")) joined.code = welcome["payload"].value("id", "");
  return joined;
}

inline bool isCodeShaped(const std::string& code) {
  if (code.size() != kDeviceCodeLength) return false;
  for (char c : code) {
    if (kDeviceCodeAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace parlune::testing
