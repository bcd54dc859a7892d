// The checks a downloaded package must pass before anything installs it.

#include "update/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "identity/local_crypto.h"
#include "support/package_signing.h"
#include "support/test_support.h"
#include "update/installer_signature.h"

namespace parlune {
namespace {

using testing::fakeDebianPackage;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestSigningKey;
using testing::writeFile;

// Gives each test its own folder and signing key, with the public half configured as the update
// key. The folder and the key come first because the later members use them during construction.
class ValidateInstallerTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestSigningKey key;
  ScopedEnv keySetting{kUpdatePublicKeySetting, key.publicPem()};
  const std::string package = dir.file("Parlune_1.1.0_amd64.deb");
};

TEST_F(ValidateInstallerTest, ASignedPackageIsAccepted) {
  key.writeSigned(package, fakeDebianPackage("payload"));
  EXPECT_TRUE(validateDownloadedInstaller(package).ok());
}

TEST_F(ValidateInstallerTest, TheKeySettingTakesAPemFileOrBase64) {
  key.writeSigned(package, fakeDebianPackage("payload"));
  writeFile(dir.file("update-key.pem"), key.publicPem());
  // Replaces the fixture's PEM text with the path of a file that holds the same key.
  ScopedEnv asFile(kUpdatePublicKeySetting, dir.file("update-key.pem"));
  EXPECT_TRUE(validateDownloadedInstaller(package).ok());

  // The PEM's body is Base64 of the DER key; a .env line may carry it alone.
  const std::string& pem = key.publicPem();
  // Starts after the BEGIN line and stops at the END line; dropping the newlines leaves one
  // unbroken Base64 string.
  const auto begin = pem.find('\n') + 1;
  std::string body;
  for (char c : pem.substr(begin, pem.find("-----END") - begin)) {
    if (c != '\n') body += c;
  }
  ScopedEnv asBase64(kUpdatePublicKeySetting, body);
  EXPECT_TRUE(validateDownloadedInstaller(package).ok());
}

TEST_F(ValidateInstallerTest, RefusalsNameTheFile) {
  struct Case {
    const char* name;
    std::string content;
    bool sign;
    std::string expected;
  };
  // The first four rows are correctly signed, so their refusal comes from the content alone. The
  // first needs an explicit length because its zero byte would end a C string after three bytes.
  // "!<ar" is four bytes of the eight in an ar archive's magic, which is why its error differs
  // from that of an empty file.
  const std::vector<Case> cases = {
      {"windows executable", std::string("MZ\x90\x00 not a package", 19), true,
       "indirilen dosya installer degil: " + package},
      {"html error page", "<html>404</html>", true, "indirilen dosya installer degil: " + package},
      {"too short", "!<ar", true, "installer dosyasi okunamadi: unexpected EOF"},
      {"empty", "", true, "installer dosyasi okunamadi: EOF"},
      {"unsigned", fakeDebianPackage("payload"), false,
       "installer imzasi dogrulanamadi: " + package + ": signature file unreadable"},
  };
  for (const Case& c : cases) {
    // Removes the signature left by the row before; otherwise the unsigned row would find a file
    // and fail with another message.
    std::remove((package + ".sig").c_str());
    if (c.sign) {
      key.writeSigned(package, c.content);
    } else {
      writeFile(package, c.content);
    }
    Status result = validateDownloadedInstaller(package);
    ASSERT_FALSE(result.ok()) << c.name;
    // Compares only the start of the message, so a row may leave out the detail that follows.
    EXPECT_EQ(result.error().substr(0, c.expected.size()), c.expected) << c.name;
  }
}

// The package is well formed in each case, so the signature is the only reason to refuse it.
TEST_F(ValidateInstallerTest, ASignatureThatDoesNotMatchIsRefused) {
  const std::string content = fakeDebianPackage("payload");
  TestSigningKey otherKey;
  struct Case {
    const char* name;
    std::string signature;
  };
  std::string flipped = key.sign(content);
  // Flips the lowest bit of the eleventh byte; the length stays at 64.
  flipped[10] ^= 1;
  // The truncated row keeps 63 of the 64 bytes of an Ed25519 signature.
  for (const Case& c : std::vector<Case>{{"other key", otherKey.sign(content)},
                                         {"one bit changed", flipped},
                                         {"truncated", key.sign(content).substr(0, 63)},
                                         {"signature of other content", key.sign(content + "x")}}) {
    writeFile(package, content);
    writeFile(package + ".sig", c.signature);
    Status result = validateDownloadedInstaller(package);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_NE(result.error().find("installer imzasi dogrulanamadi: " + package), std::string::npos)
        << c.name << ": " << result.error();
  }
  // The package changed after signing.
  key.writeSigned(package, content);
  // Overwrites the package only, so the signature beside it still belongs to the earlier content.
  writeFile(package, content + "tampered");
  EXPECT_FALSE(validateDownloadedInstaller(package).ok());
}

TEST_F(ValidateInstallerTest, WithoutAConfiguredKeyNothingIsAccepted) {
  key.writeSigned(package, fakeDebianPackage("payload"));
  // The package is properly signed throughout; what is missing is a usable key. The last value has
  // the form of Base64, but four characters hold at most three bytes, too few for a public key.
  for (std::optional<std::string> setting :
       std::vector<std::optional<std::string>>{std::nullopt, "", "not a key", "QUJD"}) {
    ScopedEnv noKey(kUpdatePublicKeySetting, setting);
    Status result = validateDownloadedInstaller(package);
    EXPECT_FALSE(result.ok()) << setting.value_or("(unset)");
  }
  // An unset key has its own message, apart from that of a signature that does not match.
  ScopedEnv noKey(kUpdatePublicKeySetting, std::nullopt);
  EXPECT_NE(validateDownloadedInstaller(package).error().find("no update signing key configured"),
            std::string::npos);
}

TEST(PrivateUpdateFolder, IsThisAccountsOwnAndRefusedOtherwise) {
  TempDir tmp;
  // Moves the folder into the test's own temporary directory, where its mode can be changed and
  // the folder replaced.
  ScopedEnv tmpdir("TMPDIR", tmp.path());
  auto folder = privateUpdateFolder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: full access for the owner, none
  // for others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(privateUpdateFolder().ok());  // again: the same folder

  ::chmod(folder->c_str(), 0777);  // someone else could swap what is inside
  // An existing folder with wider permissions is refused, not narrowed and reused.
  EXPECT_FALSE(privateUpdateFolder().ok());
  ::rmdir(folder->c_str());
  // The folder had to be removed first, as symlink fails on an existing name. The link leads to a
  // real directory and must still be refused.
  ASSERT_EQ(::symlink(tmp.path().c_str(), folder->c_str()), 0);
  EXPECT_FALSE(privateUpdateFolder().ok());
}

}  // namespace
}  // namespace parlune
