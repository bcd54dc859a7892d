/*
 * Feeds .env text and real .env files to the loader and reads the outcome in two places, the
 * process-wide settings and the process environment. Parsing is tested on plain strings through
 * applyEnvContent, and the trust decision on plain facts about owner and mode through
 * envFileTrust. The last step runs the loaders on real files, where a file has to pass the trust
 * check before its lines count. Both outcomes would outlive a test, so the fixtures reset the
 * settings and ScopedEnv guards the variables.
 */
#include "core/env_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/settings.h"
#include "platform/folders.h"
#include "support/test_support.h"

namespace parlune {
namespace {

// Every test starts from the built-in settings and restores them afterwards.
class EnvFileTest : public ::testing::Test {
 protected:
  // The settings are one object shared by the whole process, so a value left by one test would
  // otherwise show up in the next.
  void SetUp() override { mutableSettings() = defaultSettings(); }
  void TearDown() override { mutableSettings() = defaultSettings(); }
};

TEST_F(EnvFileTest, QuotedValueWithBlanksAroundEqualsAndTrailingSlash) {
  // Applying a line also sets the environment variable, which is why the variable is guarded as
  // well as the settings.
  testing::ScopedEnv restore("SERVER_URL", std::nullopt);
  applyEnvContent("   SERVER_URL  =  \"https://example.test/\"  \r\n");
  EXPECT_EQ(settings().serverURL, "https://example.test/");
  // Only serverBaseURL drops the trailing slash; the setting and the variable keep the text as
  // written between the quotes.
  EXPECT_EQ(serverBaseURL(), "https://example.test");
  EXPECT_STREQ(std::getenv("SERVER_URL"), "https://example.test/");
}

struct ValueCase {
  const char* name;
  const char* content;
  const char* expectedUserID;
};

// Takes the reset from EnvFileTest and only the parameter interface from gtest. TestWithParam
// would bring in a second Test base class.
class EnvValueTest : public EnvFileTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(EnvValueTest, Unquotes) {
  testing::ScopedEnv restore("USER_ID", std::nullopt);
  // A marker that no row assigns: "before" afterwards means the line was ignored, while an empty
  // text means it was applied with an empty value.
  mutableSettings().userID = "before";
  applyEnvContent(GetParam().content);
  EXPECT_EQ(settings().userID, GetParam().expectedUserID);
}

// Quotes go only as a matching pair around the value. The lone ' is first and last character at
// once and stays, and "42' stays because its ends differ. In the row with a\n the backslash and
// the n remain two characters. A value may contain an equals sign: USER_ID=a=b splits at the first
// one and gives a=b.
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

TEST_F(EnvFileTest, ByteSizesOnlyPositiveIntegers) {
  // "12abc" catches a parser that stops at the first non-digit, and the twenty nines exceed the
  // largest unsigned 64-bit number, so they catch one that wraps or clamps.
  for (const char* bad : {"abc", "0", "-5", "12abc", "", "99999999999999999999"}) {
    // Set again on each round, so a bad value that was accepted is reported for its own round and
    // does not spoil the next.
    mutableSettings().maxFrameChunkBytes = 16384;
    mutableSettings().clipboardMaxBytes = 1000;
    applyEnvContent(std::string("MAX_FRAME_CHUNK_BYTES=") + bad + "\nCLIPBOARD_MAX_BYTES=" + bad);
    EXPECT_EQ(settings().maxFrameChunkBytes, 16384) << bad;
    EXPECT_EQ(settings().clipboardMaxBytes, 1000u) << bad;
  }
  // Proves that the two keys do work, since the loop above would also pass if they were never
  // read.
  applyEnvContent("MAX_FRAME_CHUNK_BYTES=8192\nCLIPBOARD_MAX_BYTES=20000000");
  EXPECT_EQ(settings().maxFrameChunkBytes, 8192);
  EXPECT_EQ(settings().clipboardMaxBytes, 20000000u);
  ::unsetenv("MAX_FRAME_CHUNK_BYTES");
  ::unsetenv("CLIPBOARD_MAX_BYTES");
}

// A .env hands only the program's own settings on to children: an unknown key or a loader
// variable would otherwise reach every program this one starts (LD_PRELOAD runs code).
TEST_F(EnvFileTest, OnlyProgramSettingsReachTheEnvironment) {
  testing::ScopedEnv a("PARLUNE_TEST_UNKNOWN", std::nullopt), b("LD_PRELOAD", std::nullopt),
      c("GCONV_PATH", std::nullopt), d("LD_LIBRARY_PATH", std::nullopt),
      e("PARLUNE_SYSTEMCTL", std::nullopt);
  // Kept to show that unknown and loader keys leave the settings alone too, not just the
  // environment.
  const Settings before = settings();
  applyEnvContent(
      "PARLUNE_TEST_UNKNOWN=hello world\nLD_PRELOAD=/tmp/evil.so\nGCONV_PATH=/tmp\n"
      "LD_LIBRARY_PATH=/tmp\nPARLUNE_SYSTEMCTL=/opt/fake/systemctl\n");
  EXPECT_EQ(std::getenv("PARLUNE_TEST_UNKNOWN"), nullptr);
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_EQ(std::getenv("GCONV_PATH"), nullptr);
  EXPECT_EQ(std::getenv("LD_LIBRARY_PATH"), nullptr);
  // The allowed key comes last in the text, so its arrival shows that the refused lines before it
  // were skipped without ending the parse.
  EXPECT_STREQ(std::getenv("PARLUNE_SYSTEMCTL"), "/opt/fake/systemctl");
  EXPECT_EQ(settings().userID, before.userID);
  EXPECT_EQ(settings().serverURL, before.serverURL);
}

TEST(EnvKeys, LoaderVariablesAreNeverProgramSettings) {
  for (const char* key : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "GCONV_PATH", "TMPDIR",
                          "GLIBC_TUNABLES", "LOCPATH", "NLSPATH"}) {
    // Both predicates are checked, because a name that counted as a loader variable and as a
    // program setting could still be handed on to children.
    EXPECT_TRUE(isLoaderVariable(key)) << key;
    EXPECT_FALSE(isProgramSetting(key)) << key;
  }
  for (const char* key : {"PARLUNE_SYSTEMCTL", "PARLUNE_APT_GET", "PARLUNE_DPKG_QUERY",
                          "PARLUNE_BROWSER", "PARLUNE_SYSTEMD_UNIT_DIR", "RUNTIME_RECORD_DIR",
                          "TELEMETRY_LOG_PATH", "PARLUNE_UPDATE_PUBLIC_KEY", "SERVER_URL"}) {
    EXPECT_TRUE(isProgramSetting(key)) << key;
  }
}

// Whether a .env may steer a process of the given account, as facts of the file and its
// folder.
struct TrustCase {
  const char* name;
  uid_t fileOwner;
  mode_t fileMode;
  uid_t folderOwner;
  mode_t folderMode;
  uid_t processUser;
  bool trusted;
};

class EnvTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(EnvTrustTest, Decides) {
  const TrustCase& c = GetParam();
  // Both paths are described as existing. The next two flags tell a regular file from a folder, so
  // each row varies only owners, modes and the process account.
  PathFacts file{true, true, false, c.fileOwner, c.fileMode};
  PathFacts folder{true, false, true, c.folderOwner, c.folderMode};
  EXPECT_EQ(envFileTrust(file, folder, c.processUser).ok(), c.trusted);
}

constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;

// The owner of file and folder must be root or the process account, and write permission for group
// or others refuses. Mode 0664 fails on its group bit 020 and 0646 on its others bit 002. The
// sticky bit does not help: 01777 is refused like 0777. Ownership works one way only: a process of
// account 1000 accepts root's file, but root refuses a file of account 1000.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvTrustTest,
    ::testing::Values(
        TrustCase{"RootOwnFileInRootFolder", kRoot, 0644, kRoot, 0755, kRoot, true},
        TrustCase{"RootGroupWritableFile", kRoot, 0664, kRoot, 0755, kRoot, false},
        TrustCase{"RootWorldWritableFile", kRoot, 0646, kRoot, 0755, kRoot, false},
        TrustCase{"RootFileOfAnotherAccount", kUser, 0644, kRoot, 0755, kRoot, false},
        TrustCase{"RootFolderOfAnotherAccount", kRoot, 0644, kUser, 0755, kRoot, false},
        TrustCase{"RootWorldWritableFolder", kRoot, 0644, kRoot, 0777, kRoot, false},
        TrustCase{"RootStickyTmpLikeFolder", kRoot, 0644, kRoot, 01777, kRoot, false},
        TrustCase{"UserOwnFileInOwnFolder", kUser, 0644, kUser, 0755, kUser, true},
        TrustCase{"UserRootFileInRootFolder", kRoot, 0644, kRoot, 0755, kUser, true},
        TrustCase{"UserFileOfAnotherAccount", kOther, 0644, kUser, 0755, kUser, false},
        TrustCase{"UserFolderOfAnotherAccount", kUser, 0644, kOther, 0755, kUser, false},
        TrustCase{"UserGroupWritableFile", kUser, 0660, kUser, 0755, kUser, false}),
    [](const auto& info) { return info.param.name; });

TEST(EnvTrust, NotARegularFileOrNoFolderIsRefused) {
  PathFacts folder{true, false, true, 0, 0755};
  // Neither a regular file nor a folder. Owner and mode would pass, so the kind of file alone
  // causes the refusal.
  PathFacts fifo{true, false, false, 0, 0644};
  EXPECT_FALSE(envFileTrust(fifo, folder, 0).ok());
  PathFacts file{true, true, false, 0, 0644};
  PathFacts notFolder{true, true, false, 0, 0755};
  EXPECT_FALSE(envFileTrust(file, notFolder, 0).ok());
}

// The same rules on real files: the tests run as root, so the files are given to another
// account with chown.
class TrustedEnvFileTest : public EnvFileTest {
 protected:
  void SetUp() override {
    EnvFileTest::SetUp();
    // A skip here returns from SetUp and keeps the test body from running. TearDown still runs, so
    // the settings are reset either way.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
    ::chmod(dir_.path().c_str(), 0755);
    // The modes of folder and file are set explicitly around this write, because the umask could
    // otherwise decide whether the trust check passes.
    testing::writeFile(envPath(), "USER_ID=from-file\n");
    ::chmod(envPath().c_str(), 0644);
  }
  std::string envPath() const { return dir_.file(".env"); }
  testing::TempDir dir_;
  // Loading an accepted file puts USER_ID into the environment, so it is guarded for the whole
  // life of the fixture.
  testing::ScopedEnv restore_{"USER_ID", std::nullopt};
};

TEST_F(TrustedEnvFileTest, RootReadsOnlyRootsOwnUnwritableFile) {
  loadTrustedEnvFileIn(dir_.path(), 0);
  EXPECT_EQ(settings().userID, "from-file");

  // Without this reset the value from the first load would still be there, and a refused file
  // would look like an accepted one.
  mutableSettings() = defaultSettings();
  ::chmod(envPath().c_str(), 0666);
  loadTrustedEnvFileIn(dir_.path(), 0);
  EXPECT_EQ(settings().userID, "") << "a world-writable .env steered root";

  ::chmod(envPath().c_str(), 0644);
  // The mode is back to 0644, so the owner is now the only reason to refuse. If chown failed, the
  // checks below would test the wrong file, hence ASSERT.
  ASSERT_EQ(::chown(envPath().c_str(), 65534, 65534), 0);
  loadTrustedEnvFileIn(dir_.path(), 0);
  EXPECT_EQ(settings().userID, "") << "another account's .env steered root";

  // The same file is that account's own: fine for a process of that account.
  loadTrustedEnvFileIn(dir_.path(), 65534);
  // The folder still belongs to root, which a process of another account accepts.
  EXPECT_EQ(settings().userID, "from-file");
}

TEST_F(TrustedEnvFileTest, SymbolicLinkIsNotFollowed) {
  testing::TempDir elsewhere;
  // Renaming keeps root as owner and 0644 as mode, so the target itself would pass; it is the link
  // in its place that gets refused.
  std::filesystem::rename(envPath(), elsewhere.file("target.env"));
  std::filesystem::create_symlink(elsewhere.file("target.env"), envPath());
  loadTrustedEnvFileIn(dir_.path(), 0);
  EXPECT_EQ(settings().userID, "");
}

// The program never reads the .env of the folder it was started from: only the one
// beside its executable.
TEST_F(TrustedEnvFileTest, WorkingFolderIsNeverRead) {
  testing::TempDir programFolder;
  ::chmod(programFolder.path().c_str(), 0755);
  // Makes the loader look in programFolder. No file named parlune has to exist there, as only the
  // folder of the path matters.
  setExecutablePathOverride(programFolder.file("parlune"));
  // The working folder belongs to the whole process, so it is put back right after each load,
  // before any check and before the temporary folders go away.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  loadEnvFile();
  std::filesystem::current_path(previous);
  EXPECT_EQ(settings().userID, "");

  // Now both folders hold a .env, and the value shows which one was read. The first half alone
  // would also pass if loadEnvFile did nothing.
  testing::writeFile(programFolder.file(".env"), "USER_ID=beside-program\n");
  ::chmod(programFolder.file(".env").c_str(), 0644);
  std::filesystem::current_path(dir_.path());
  loadEnvFile();
  std::filesystem::current_path(previous);
  clearExecutablePathOverride();
  EXPECT_EQ(settings().userID, "beside-program");
}

TEST_F(EnvFileTest, KnownTextKeysSetUnchanged) {
  testing::ScopedEnv a("META_PREFIX", std::nullopt), b("localCodeEncryptionSecret", std::nullopt),
      c("APP_VERSION", std::nullopt);
  applyEnvContent("META_PREFIX=\nlocalCodeEncryptionSecret=other\nAPP_VERSION=2.0.1");
  // An empty value replaces the built-in "meta:" and does not count as unset.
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
  // Only the length is compared, so a different text of 46 characters would pass.
  EXPECT_EQ(s.localCodeEncryptionSecret.size(), 46u);
  EXPECT_EQ(s.defaultDesktopInstallerFilename, "parlune_amd64.deb");
  EXPECT_EQ(s.defaultServiceInstallerFilename, "parlune-service_amd64.deb");
  EXPECT_EQ(s.signalingServer.rfind("wss://", 0), 0u);
  // A text shorter than three characters would wrap the start offset, and substr would throw.
  EXPECT_EQ(s.signalingServer.substr(s.signalingServer.size() - 3), "/ws");
  EXPECT_EQ(s.serverURL.rfind("https://", 0), 0u);
  EXPECT_TRUE(s.userID.empty());
}

}  // namespace
}  // namespace parlune
