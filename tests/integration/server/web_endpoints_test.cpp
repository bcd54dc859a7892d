// The web endpoints of parlune-server over real HTTP: ICE lists with and without a TURN
// shared secret, version, installer names, installer files and refused path escapes.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <filesystem>
#include <vector>

#include "server_test_util.h"
#include "built_programs.h"  // generated: where this build put its programs

namespace parlune::testing {
namespace {

const char* kIceConfig = R"({
  "udp": [
    {"urls": ["stun:stun.example.test:3478"]},
    {"urls": ["turn:turn.example.test:3478?transport=udp"], "username": "static", "credential": "static-pass"}
  ],
  "tcp": [
    {"urls": ["turns:turn.example.test:443?transport=tcp", "turn:turn.example.test:80?transport=tcp"]}
  ]
})";

std::string hmacSha1Base64(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  unsigned char encoded[64];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

TEST(WebEndpoints, WithoutConfigurationEveryEndpointAnswers404) {
  ParluneServerProcess server;
  for (const char* path : {"/ice.php", "/version.php", "/desktop_installer.php",
                           "/service_installer.php", "/Parlune-amd64-setup.exe", "/"}) {
    EXPECT_EQ(httpRequest(server.port(), path).status, 404u) << path;
  }
  EXPECT_EQ(httpRequest(server.port(), "/ws").status, 426u);
}

TEST(WebEndpoints, IceListsAsConfiguredWithoutSharedSecret) {
  TempDir dir;
  writeFile(dir.file("ice.json"), kIceConfig);
  ParluneServerProcess server({"--ice-config", dir.file("ice.json")});
  const HttpAnswer answer = httpRequest(server.port(), "/ice.php");
  ASSERT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.headers.at("Content-Type"), "application/json");
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["iceServers"], Json::parse(kIceConfig));
}

TEST(WebEndpoints, SharedSecretGivesEveryTurnEntryTimeLimitedCredentials) {
  TempDir dir;
  writeFile(dir.file("ice.json"), kIceConfig);
  writeFile(dir.file("secret"), "  turn-shared-secret-for-tests\n");
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
  };
  const std::vector<Case> cases = {
      {"flag", {"--turn-secret", "turn-shared-secret-for-tests"}, {}},
      {"file", {"--turn-secret-file", dir.file("secret")}, {}},
      {"environment", {}, {{"PARLUNE_SERVER_TURN_SECRET", "turn-shared-secret-for-tests"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> flags = {"--ice-config", dir.file("ice.json"), "--turn-credential-ttl",
                                      "3600"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    ParluneServerProcess server(flags, c.env);
    const long now = static_cast<long>(std::time(nullptr));
    const HttpAnswer answer = httpRequest(server.port(), "/ice.php");
    ASSERT_EQ(answer.status, 200u);
    const Json servers = Json::parse(answer.body)["iceServers"];
    // STUN entries stay without credentials.
    EXPECT_FALSE(servers["udp"][0].contains("username"));
    for (const Json& turn : {servers["udp"][1], servers["tcp"][0]}) {
      const std::string username = turn.value("username", "");
      ASSERT_FALSE(username.empty()) << turn.dump();
      const long expiry = std::stol(username);
      EXPECT_GE(expiry, now + 3600 - 5);
      EXPECT_LE(expiry, now + 3600 + 5);
      EXPECT_EQ(turn.value("credential", ""),
                hmacSha1Base64("turn-shared-secret-for-tests", username));
    }
    EXPECT_EQ(server.log().find("turn-shared-secret"), std::string::npos);
  }
}

TEST(WebEndpoints, VersionAndInstallerNames) {
  ParluneServerProcess server({"--app-version", "2.4.1", "--desktop-installer",
                               "Parlune-amd64-setup.exe", "--service-installer",
                               "Parlune-Service-amd64-installer.exe"});
  struct Case {
    const char* path;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"/version.php", {{"ok", true}, {"version", "2.4.1"}}},
      {"/desktop_installer.php", {{"ok", true}, {"file", "Parlune-amd64-setup.exe"}}},
      {"/service_installer.php", {{"ok", true}, {"file", "Parlune-Service-amd64-installer.exe"}}},
      {"/version.php?cache=1", {{"ok", true}, {"version", "2.4.1"}}},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = httpRequest(server.port(), c.path);
    ASSERT_EQ(answer.status, 200u) << c.path;
    EXPECT_EQ(Json::parse(answer.body), c.expected) << c.path;
  }
  EXPECT_EQ(httpRequest(server.port(), "/version.php", "POST").status, 405u);
  EXPECT_EQ(httpRequest(server.port(), "/version.php", "POST").body, "method not allowed");
}

class InstallerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("installers/sub"));
    installer_ = std::string(
                     "\x7f"
                     "ELF\0\1binary\r\n",
                     14) +
                 std::string(300000, 'z');
    writeFile(dir_.file("installers/Parlune-amd64-setup.exe"), installer_);
    writeFile(dir_.file("installers/Parlune-amd64-setup.exe.sig"), "signature-bytes");
    writeFile(dir_.file("installers/name with space.exe"), "spaced");
    writeFile(dir_.file("installers/.hidden"), "hidden");
    writeFile(dir_.file("installers/sub/nested.exe"), "nested");
    writeFile(dir_.file("secret.txt"), "outside");
    std::filesystem::create_symlink(dir_.file("secret.txt"), dir_.file("installers/link.exe"));
    server_ = std::make_unique<ParluneServerProcess>(
        std::vector<std::string>{"--installer-dir", dir_.file("installers")});
  }

  TempDir dir_;
  std::string installer_;
  std::unique_ptr<ParluneServerProcess> server_;
};

TEST_F(InstallerFiles, FilesOfTheFolderAreServedWhole) {
  const HttpAnswer answer = httpRequest(server_->port(), "/Parlune-amd64-setup.exe");
  ASSERT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, installer_);
  EXPECT_EQ(answer.headers.at("Content-Type"), "application/octet-stream");
  EXPECT_EQ(httpRequest(server_->port(), "/Parlune-amd64-setup.exe.sig").body, "signature-bytes");
  EXPECT_EQ(httpRequest(server_->port(), "/name%20with%20space.exe").body, "spaced");
}

TEST_F(InstallerFiles, PathsOutsideTheFolderAreRefusedWith404) {
  for (const char* path :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2Fsecret.txt", "/..%2fsecret.txt",
        "/%2E%2E%2Fsecret.txt", "/..%5Csecret.txt", "/..\\secret.txt", "/%2Fetc%2Fpasswd",
        "//etc/passwd", "/sub/nested.exe", "/sub%2Fnested.exe", "/.hidden", "/.", "/..",
        "/link.exe", "/missing.exe", "/bad%zzescape", "/trailing%2", "/nul%00byte"}) {
    const HttpAnswer answer = httpRequest(server_->port(), path);
    EXPECT_EQ(answer.status, 404u) << path;
    EXPECT_EQ(answer.body.find("outside"), std::string::npos) << path;
  }
}

// A private key left in the published folder (a throwaway signing key of an older package
// script) is never served; the public update key and everything else is.
TEST(InstallerFolder, PrivateKeysAreNeverServed) {
  TempDir dir;
  const std::string privateKey =
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEI\n-----END PRIVATE KEY-----\n";
  const std::string publicKey =
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n";
  struct FileCase {
    const char* name;
    std::string content;
    unsigned status;
  };
  const std::vector<FileCase> files = {
      {"test-signing-key.pem", privateKey, 404},
      {"update-key.pem", publicKey, 200},
      {"other-public.pem", publicKey, 404},
      {"SIGNING.PEM", "anything", 404},
      {"release.key", "anything", 404},
      {"renamed-key.deb", privateKey, 404},
      {"encrypted.bin", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nabc\n", 404},
      {"ssh.bin", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n", 404},
      {"parlune_amd64.deb", "!<arch>\ndebian-binary", 200},
      {"notes.txt", "the words -----BEGIN PRIVATE KEY----- later in a file", 200},
  };
  std::filesystem::create_directories(dir.file("dist"));
  for (const auto& file : files) writeFile(dir.file("dist/") + file.name, file.content);
  ParluneServerProcess server({"--installer-dir", dir.file("dist")});
  for (const auto& file : files) {
    const HttpAnswer answer = httpRequest(server.port(), std::string("/") + file.name);
    EXPECT_EQ(answer.status, file.status) << file.name;
    EXPECT_EQ(answer.body.find("PRIVATE KEY-----\nMC4"), std::string::npos) << file.name;
    if (file.status == 200) {
      EXPECT_EQ(answer.body, file.content) << file.name;
    }
  }
}

TEST(ServerSettings, HelpListsEverySettingWithItsVariable) {
  const ProcessResult help = runProcess({PARLUNE_SERVER_BINARY, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* flag : {"listen",
                           "tls-cert",
                           "tls-key",
                           "threads",
                           "max-message-bytes",
                           "max-messages-per-second",
                           "max-connections-per-address",
                           "max-queued-bytes",
                           "handshake-timeout",
                           "idle-timeout",
                           "redis",
                           "redis-prefix",
                           "presence-ttl",
                           "ice-config",
                           "turn-secret",
                           "turn-secret-file",
                           "turn-credential-ttl",
                           "app-version",
                           "desktop-installer",
                           "service-installer",
                           "installer-dir"}) {
    std::string env = std::string("PARLUNE_SERVER_") + flag;
    for (char& c : env)
      c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(help.out.find(std::string("--") + flag + " "), std::string::npos) << flag;
    EXPECT_NE(help.out.find(env), std::string::npos) << env;
  }
}

TEST(ServerSettings, BadSettingsStopTheServerWithAClearError) {
  TempDir dir;
  writeFile(dir.file("bad-ice.json"), R"({"udp": [{"urls": "stun:not-a-list"}]})");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--no-such-flag", "1"}, 2, "unknown flag --no-such-flag"},
      {{"--max-message-bytes", "lots"}, 2, "--max-message-bytes: not a whole number"},
      {{"--listen"}, 2, "--listen needs a value"},
      {{"--tls-cert", "/x.pem"}, 2, "--tls-cert and --tls-key go together"},
      {{"--desktop-installer", "../evil.exe"}, 2, "must be a bare file name"},
      {{"--listen", "127.0.0.1:0", "--ice-config", dir.file("bad-ice.json")}, 1, "bad-ice.json"},
      {{"--listen", "127.0.0.1:0", "--ice-config", dir.file("missing.json")}, 1, "cannot be read"},
      {{"--listen", "127.0.0.1:0", "--installer-dir", dir.file("missing")}, 1, "is not a folder"},
      {{"--listen", "127.0.0.1:0", "--turn-secret-file", dir.file("missing")}, 2, "cannot read"},
  };
  ProcessOptions options;
  options.timeout = 10s;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {PARLUNE_SERVER_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult result = runProcess(argv, options);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace parlune::testing
