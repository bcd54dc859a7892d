#include "core/env_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/settings.h"
#include "support/test_support.h"

namespace parlune {
namespace {

// Every test starts from the built-in settings and restores them afterwards.
class EnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override { mutableSettings() = defaultSettings(); }
  void TearDown() override { mutableSettings() = defaultSettings(); }
};

TEST_F(EnvFileTest, QuotedValueWithBlanksAroundEqualsAndTrailingSlash) {
  testing::ScopedEnv restore("SERVER_URL", std::nullopt);
  applyEnvContent("   SERVER_URL  =  \"https://example.test/\"  \r\n");
  EXPECT_EQ(settings().serverURL, "https://example.test/");
  EXPECT_EQ(serverBaseURL(), "https://example.test");
  EXPECT_STREQ(std::getenv("SERVER_URL"), "https://example.test/");
}

struct ValueCase {
  const char* name;
  const char* content;
  const char* expectedUserID;
};

class EnvValueTest : public EnvFileTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(EnvValueTest, Unquotes) {
  testing::ScopedEnv restore("USER_ID", std::nullopt);
  mutableSettings().userID = "before";
  applyEnvContent(GetParam().content);
  EXPECT_EQ(settings().userID, GetParam().expectedUserID);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnvValueTest,
    ::testing::Values(ValueCase{"SingleQuoteCharacterStays", "USER_ID='", "'"},
                      ValueCase{"SingleQuotes", "USER_ID='42'", "42"},
                      ValueCase{"MixedQuotesStay", "USER_ID=\"42'", "\"42'"},
                      ValueCase{"InnerTextNotUnescaped", "USER_ID=\"a\\n\"", "a\\n"},
                      ValueCase{"EmptyValueSetsEmpty", "USER_ID=", ""},
                      ValueCase{"OnlyFirstEqualsSplits", "USER_ID=a=b", "a=b"},
                      ValueCase{"CommentLineChangesNothing", "# USER_ID=42", "before"},
                      ValueCase{"IndentedCommentChangesNothing", "   #USER_ID=42", "before"},
                      ValueCase{"LineWithoutEqualsSkipped", "USER_ID 42", "before"},
                      ValueCase{"KeysAreCaseSensitive", "user_id=42", "before"},
                      ValueCase{"LastLineWins", "USER_ID=1\nUSER_ID=2", "2"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EnvFileTest, MaxFrameChunkBytesOnlyPositiveIntegers) {
  for (const char* bad : {"abc", "0", "-5", "12abc", "", "99999999999999999999"}) {
    mutableSettings().maxFrameChunkBytes = 16384;
    applyEnvContent(std::string("MAX_FRAME_CHUNK_BYTES=") + bad);
    EXPECT_EQ(settings().maxFrameChunkBytes, 16384) << bad;
  }
  applyEnvContent("MAX_FRAME_CHUNK_BYTES=8192");
  EXPECT_EQ(settings().maxFrameChunkBytes, 8192);
  ::unsetenv("MAX_FRAME_CHUNK_BYTES");
}

TEST_F(EnvFileTest, UnknownKeyOnlySetsEnvironment) {
  testing::ScopedEnv restore("PARLUNE_TEST_UNKNOWN", std::nullopt);
  const Settings before = settings();
  applyEnvContent("PARLUNE_TEST_UNKNOWN=hello world");
  EXPECT_STREQ(std::getenv("PARLUNE_TEST_UNKNOWN"), "hello world");
  EXPECT_EQ(settings().userID, before.userID);
  EXPECT_EQ(settings().serverURL, before.serverURL);
}

TEST_F(EnvFileTest, KnownTextKeysSetUnchanged) {
  testing::ScopedEnv a("META_PREFIX", std::nullopt), b("localCodeEncryptionSecret", std::nullopt),
      c("APP_VERSION", std::nullopt);
  applyEnvContent("META_PREFIX=\nlocalCodeEncryptionSecret=other\nAPP_VERSION=2.0.1");
  EXPECT_EQ(settings().metaPrefix, "");
  EXPECT_EQ(settings().localCodeEncryptionSecret, "other");
  EXPECT_EQ(settings().appVersion, "2.0.1");
}

TEST_F(EnvFileTest, LoadsFileAndMissingFileIsSilent) {
  testing::TempDir dir;
  testing::ScopedEnv restore("SIGNALING_SERVER", std::nullopt);
  loadEnvFileFrom(dir.file("missing.env"));
  EXPECT_EQ(settings().signalingServer, defaultSettings().signalingServer);
  testing::writeFile(dir.file(".env"), "SIGNALING_SERVER=ws://127.0.0.1:9/ws\n");
  loadEnvFileFrom(dir.file(".env"));
  EXPECT_EQ(settings().signalingServer, "ws://127.0.0.1:9/ws");
}

TEST(SettingsDefaults, MatchTheProgramsBuiltInValues) {
  const Settings s = defaultSettings();
  EXPECT_EQ(s.appVersion, "1.0.0");
  EXPECT_EQ(s.metaPrefix, "meta:");
  EXPECT_EQ(s.inputPrefix, "input:");
  EXPECT_EQ(s.streamPrefix, "stream:");
  EXPECT_EQ(s.clipboardPrefix, "clipboard:");
  EXPECT_EQ(s.frameStartPrefix, "frame-start:");
  EXPECT_EQ(s.maxFrameChunkBytes, 16384);
  EXPECT_EQ(s.localCodeEncryptionSecret.size(), 46u);
  EXPECT_EQ(s.defaultDesktopInstallerFilename, "parlune_amd64.deb");
  EXPECT_EQ(s.defaultServiceInstallerFilename, "parlune-service_amd64.deb");
  EXPECT_EQ(s.signalingServer.rfind("wss://", 0), 0u);
  EXPECT_EQ(s.signalingServer.substr(s.signalingServer.size() - 3), "/ws");
  EXPECT_EQ(s.serverURL.rfind("https://", 0), 0u);
  EXPECT_TRUE(s.userID.empty());
}

}  // namespace
}  // namespace parlune
