/*
 * Checks the three steps between a downloaded manifest and an accepted package: the manifest's
 * signature and fields, whether its package and version are wanted, and whether the file on disk
 * matches its size and hash. Each step is tested alone, with manifests signed by throwaway keys or
 * built directly as structs. Most refusals are matched on a part of the error text, so that a case
 * cannot pass for the wrong reason.
 */
#include "update/package_manifest.h"

#include <gtest/gtest.h>
#include <vector>

#include "core/json.h"
#include "support/package_signing.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::sha256Hex;
using testing::TestSigningKey;

// Builds the exact text to be signed. A signature covers these bytes, so a test must pass the same
// string to the signer and the reader.
std::string manifestText(const std::string& package, const std::string& version,
                         const std::string& sha256, std::uint64_t size) {
  return Json{{"package", package}, {"version", version}, {"sha256", sha256}, {"size", size}}
      .dump();
}

TEST(SignedManifest, ReadsAManifestSignedWithTheConfiguredKey) {
  TestSigningKey key;
  // The hash only has to look like one here: 64 lower-case hexadecimal digits.
  const std::string text = manifestText("parlune", "1.2.0", std::string(64, 'a'), 42);
  auto manifest = readSignedManifest(text, key.sign(text), key.publicPem());
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->package, "parlune");
  EXPECT_EQ(manifest->version, "1.2.0");
  EXPECT_EQ(manifest->sha256, std::string(64, 'a'));
  EXPECT_EQ(manifest->size, 42u);
}

// Each manifest is signed by `signer` and read with the configured key.
TEST(SignedManifest, RefusesWhatTheKeyDidNotSignOrWhatIsMalformed) {
  TestSigningKey key;
  TestSigningKey otherKey;
  const std::string good = manifestText("parlune", "1.2.0", std::string(64, 'a'), 42);
  struct Case {
    const char* name;
    std::string text;
    std::string signature;
    const char* error;
  };
  // An empty signature asks the loop to sign the row's text with the configured key, so that
  // malformed fields are reached behind a valid signature. The first three rows are about the
  // signature itself. The others break one thing each: the JSON form, a missing version, the
  // length or letter case of the hash, or a size that is zero or a string.
  const std::vector<Case> cases = {
      {"signed by another key", good, otherKey.sign(good), "signature does not match"},
      {"changed after signing", manifestText("parlune", "9.0.0", std::string(64, 'a'), 42),
       key.sign(good), "signature does not match"},
      {"no signature", good, "", "not a 64-byte Ed25519 signature"},
      {"not JSON", "parlune 1.2.0", key.sign("parlune 1.2.0"), "not a JSON object"},
      {"no version", R"({"package":"parlune","sha256":")" + std::string(64, 'a') + R"(","size":1})",
       "", "no \"version\""},
      {"short hash", manifestText("parlune", "1.2.0", "abc", 42), "", "64 hexadecimal"},
      {"upper-case hash", manifestText("parlune", "1.2.0", std::string(64, 'A'), 42), "",
       "64 hexadecimal"},
      {"zero size", manifestText("parlune", "1.2.0", std::string(64, 'a'), 0), "",
       "positive \"size\""},
      {"size as text",
       R"({"package":"parlune","version":"1","sha256":")" + std::string(64, 'a') +
           R"(","size":"9"})",
       "", "positive \"size\""},
  };
  for (const Case& c : cases) {
    // The row "no signature" is recognised by its name and keeps its empty signature; renaming it
    // would get it signed and change what it tests.
    const std::string signature = c.signature.empty() && std::string(c.name) != "no signature"
                                      ? key.sign(c.text)
                                      : c.signature;
    auto manifest = readSignedManifest(c.text, signature, key.publicPem());
    ASSERT_FALSE(manifest.ok()) << c.name;
    EXPECT_NE(manifest.error().find(c.error), std::string::npos)
        << c.name << ": " << manifest.error();
  }
  // An empty key refuses even a manifest that is correctly signed.
  EXPECT_FALSE(readSignedManifest(good, key.sign(good), "").ok()) << "no key configured";
}

// One row of the table: the manifest's package and version, whether an equal version will do, and
// the expected answer. The name becomes the test's suffix, so it must be unique and made of
// letters, digits or underscores.
struct WantedCase {
  const char* name;
  const char* package;
  const char* version;
  bool acceptSameVersion;
  bool accepted;
};

class ManifestWantedTest : public ::testing::TestWithParam<WantedCase> {};

TEST_P(ManifestWantedTest, AcceptsOnlyTheExpectedPackageMovingForward) {
  const WantedCase& c = GetParam();
  // Hash and size are valid fillers; only the package and the version vary.
  PackageManifest manifest{c.package, c.version, std::string(64, 'a'), 1};
  // Every row is measured against version 1.2.0 of the package "parlune".
  ExpectedRelease expected{"parlune", "1.2.0", c.acceptSameVersion};
  EXPECT_EQ(checkManifestFor(manifest, expected).ok(), c.accepted);
}

// Versions follow Debian order: 1.2.0-1 is above 1.2.0, whose missing revision counts as 0, and
// 1.2.0~rc1 is below it because a tilde sorts before the end of the text. Accepting the same
// version admits 1.2.0 itself, but still not 1.0.0.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestWantedTest,
    ::testing::Values(WantedCase{"Newer", "parlune", "1.3.0", false, true},
                      WantedCase{"NewerRevision", "parlune", "1.2.0-1", false, true},
                      WantedCase{"Equal", "parlune", "1.2.0", false, false},
                      WantedCase{"Older", "parlune", "1.1.9", false, false},
                      WantedCase{"OlderByTilde", "parlune", "1.2.0~rc1", false, false},
                      WantedCase{"EqualForAnInstallation", "parlune", "1.2.0", true, true},
                      WantedCase{"OlderForAnInstallation", "parlune", "1.0.0", true, false},
                      WantedCase{"TheServicePackage", "parlune-service", "2.0.0", false, false},
                      WantedCase{"AnotherPackage", "bash", "99", false, false},
                      WantedCase{"NotAVersion", "parlune", "latest", false, false}),
    [](const auto& info) { return info.param.name; });

class PackageFileTest : public ::testing::Test {
 protected:
  // Writes to the same path each time, so a second call replaces the first package.
  std::string write(const std::string& content) {
    const std::string path = dir_.file("parlune_amd64.deb");
    testing::writeFile(path, content);
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(PackageFileTest, SizeAndHashMustMatchTheManifest) {
  const std::string package = testing::fakeDebianPackage(std::string(200000, 'p'));
  const std::string path = write(package);
  const PackageManifest manifest{"parlune", "2.0.0", sha256Hex(package), package.size()};
  EXPECT_TRUE(checkPackageFile(path, manifest).ok());

  // The hash is still right, so the size that is one byte too large is the only difference.
  PackageManifest wrongSize = manifest;
  wrongSize.size += 1;
  EXPECT_NE(checkPackageFile(path, wrongSize).error().find("the manifest states"),
            std::string::npos);
  // Here the size matches, and the hash must be what refuses the file.
  PackageManifest wrongHash = manifest;
  wrongHash.sha256 = sha256Hex("another package");
  EXPECT_NE(checkPackageFile(path, wrongHash).error().find("SHA-256"), std::string::npos);

  const std::string notPackage = "MZ executable";
  write(notPackage);
  // Size and hash both fit this file, which leaves its content as the reason for refusal.
  EXPECT_NE(checkPackageFile(path, {"parlune", "2.0.0", sha256Hex(notPackage), notPackage.size()})
                .error()
                .find("indirilen dosya installer degil"),
            std::string::npos);
  EXPECT_FALSE(checkPackageFile(dir_.file("missing.deb"), manifest).ok());
}

}  // namespace
}  // namespace parlune
