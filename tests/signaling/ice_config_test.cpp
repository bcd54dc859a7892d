#include "signaling/ice_config.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace parlune {
namespace {

using testing::ScopedEnv;

TEST(ICEDefaults, ShapeOfTheBuiltInLists) {
  ScopedEnv stun(kICEStunHostKey, std::nullopt);
  ScopedEnv turn(kICETurnHostKey, std::nullopt);
  ScopedEnv user(kICETurnUsernameKey, std::nullopt);
  ScopedEnv credential(kICETurnCredentialKey, std::nullopt);
  const ICEConfig config = defaultICEConfig();
  ASSERT_EQ(config.UDP.size(), 3u);
  ASSERT_EQ(config.TCP.size(), 1u);
  EXPECT_EQ(config.UDP[0].URLs, std::vector<std::string>{"stun:stun.parlune.example:3478"});
  EXPECT_EQ(config.UDP[1].URLs, std::vector<std::string>{"stun:stun.parlune.example:53"});
  EXPECT_TRUE(config.UDP[0].Username.empty() && config.UDP[0].Credential.empty());
  EXPECT_EQ(config.UDP[2].URLs,
            (std::vector<std::string>{"turn:turn.parlune.example:3478?transport=udp",
                                      "turn:turn.parlune.example:53?transport=udp"}));
  EXPECT_EQ(config.TCP[0].URLs,
            (std::vector<std::string>{"turn:turn.parlune.example:3478?transport=tcp",
                                      "turns:turn.parlune.example:5349?transport=tcp",
                                      "turn:turn.parlune.example:80?transport=tcp",
                                      "turns:turn.parlune.example:443?transport=tcp"}));
  // The shipped credential's form: a 64-character user name and 64 hexadecimal digits.
  EXPECT_EQ(config.UDP[2].Username.size(), 64u);
  EXPECT_EQ(config.UDP[2].Credential.size(), 64u);
  EXPECT_EQ(config.UDP[2].Credential.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(config.TCP[0].Username, config.UDP[2].Username);
  EXPECT_EQ(config.TCP[0].Credential, config.UDP[2].Credential);
}

TEST(ICEDefaults, SettingsReplaceHostsAndCredentials) {
  ScopedEnv stun(kICEStunHostKey, std::string("stun.local"));
  ScopedEnv turn(kICETurnHostKey, std::string("turn.local"));
  ScopedEnv user(kICETurnUsernameKey, std::string("alice"));
  ScopedEnv credential(kICETurnCredentialKey, std::string("s3cret"));
  const ICEConfig config = defaultICEConfig();
  EXPECT_EQ(config.UDP[0].URLs[0], "stun:stun.local:3478");
  EXPECT_EQ(config.TCP[0].URLs[1], "turns:turn.local:5349?transport=tcp");
  EXPECT_EQ(config.UDP[2].Username, "alice");
  EXPECT_EQ(config.TCP[0].Credential, "s3cret");
}

TEST(ICENormalize, CleansServersAndFallsBackPerList) {
  const std::vector<ICEServer> udp{
      ICEServer{{"  stun:a:3478 ", " ", "turn:b:3478"}, "  ", " pw "},
      ICEServer{{" ", ""}, "user", "pw"},
  };
  const ICEConfig config = normalizeICEConfig(udp, {ICEServer{{"  "}, "", ""}});
  ASSERT_EQ(config.UDP.size(), 1u);
  EXPECT_EQ(config.UDP[0], (ICEServer{{"stun:a:3478", "turn:b:3478"}, "", "pw"}));
  EXPECT_EQ(Json(config.UDP[0]).dump(),
            R"({"urls":["stun:a:3478","turn:b:3478"],"credential":"pw"})");
  EXPECT_EQ(config.TCP, defaultICEConfig().TCP);
  EXPECT_EQ(normalizeICEConfig({}, {}), defaultICEConfig());
}

TEST(ICEFromJSON, StrictTypes) {
  auto parsed = iceConfigFromJson(
      Json::parse(R"({"udp":[{"urls":["stun:x"],"username":"u","other":1},null],"tcp":null})"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->UDP.size(), 2u);
  EXPECT_TRUE(parsed->TCP.empty());
  for (const char* bad :
       {R"({"udp":[{"urls":"stun:x"}]})", R"({"udp":{}})",
        R"({"tcp":[{"urls":["turn:x"],"credential":5}]})", R"({"udp":[{"urls":[1]}]})", "[]"}) {
    EXPECT_FALSE(iceConfigFromJson(Json::parse(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace parlune
