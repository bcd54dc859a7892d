/*
 * Tests the encryption of locally stored values, the Base64 text it is kept in and the choice of
 * folder for the files. A value is sealed under a secret with a fresh nonce, encoded and written,
 * and reading takes the same steps backwards. The failure table pins which step refuses a bad
 * payload, because callers and other tests compare the error texts. The folder tests redirect the
 * executable's folder and two environment variables into a temporary folder before they ask for
 * any path.
 */
#include "identity/local_crypto.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "identity/identity_files.h"
#include "platform/folders.h"
#include "support/test_support.h"

namespace parlune {
namespace {

constexpr std::string_view kSecret = "0123456789012345678901234567890123456789abcdef";

TEST(LocalCrypto, RoundTripUnderTheSameSecret) {
  // The empty text is a valid value at this level; it is writeEncryptedIdentityValue that refuses
  // blank values. The 5000 characters cover a text of many cipher blocks.
  for (const std::string& text :
       std::vector<std::string>{"ABCD2345", "", "ünïcödé ✓", std::string(5000, 'z')}) {
    auto sealed = encryptLocalCodeValue(text, kSecret);
    ASSERT_TRUE(sealed.ok());
    // nonce (12) + text + tag (16), in standard Base64.
    auto raw = base64Decode(sealed.value());
    ASSERT_TRUE(raw.ok());
    // For "ABCD2345" this is 12 + 8 + 16 = 36 bytes: the ciphertext is as long as the text, with
    // no padding. Multi-byte characters count by their bytes.
    EXPECT_EQ(raw.value().size(), 12 + text.size() + 16);
    auto opened = decryptLocalCodeValue(sealed.value(), kSecret);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value(), text);
  }
}

// A repeated nonce under one secret would make equal texts give equal output, and the output would
// show which values are the same.
TEST(LocalCrypto, EachEncryptionUsesAFreshNonce) {
  EXPECT_NE(encryptLocalCodeValue("same", kSecret).value(),
            encryptLocalCodeValue("same", kSecret).value());
}

TEST(LocalCrypto, SurroundingWhiteSpaceInTheFileIsIgnored) {
  auto sealed = encryptLocalCodeValue("code", kSecret).value();
  // Covers files that were edited or copied and gained a line end; the white space is dropped
  // before decoding.
  EXPECT_EQ(decryptLocalCodeValue("  " + sealed + "\r\n", kSecret).value(), "code");
}

struct BadPayload {
  const char* name;
  std::string content;
  // Left empty where only the failure matters, so that the wording of decoding errors is not fixed
  // by this table.
  std::string expectedError;  // empty: any error
};

class DecryptFailureTest : public ::testing::TestWithParam<BadPayload> {};

TEST_P(DecryptFailureTest, FailsWithItsText) {
  // kSecret is used for each row, so in the WrongSecret row it is the payload that was sealed
  // under another one.
  auto result = decryptLocalCodeValue(GetParam().content, kSecret);
  ASSERT_FALSE(result.ok());
  if (!GetParam().expectedError.empty()) {
    EXPECT_EQ(result.error(), GetParam().expectedError);
  }
}

// The length limits are tested on both sides: 11 bytes are too short for the nonce, while 12 bytes
// hold a nonce but no tag and fail as well. QUJDRA has six characters, and Base64 with padding
// needs a multiple of four.
INSTANTIATE_TEST_SUITE_P(
    Table, DecryptFailureTest,
    ::testing::Values(
        BadPayload{"Empty", "", "empty encrypted payload"},
        BadPayload{"OnlyWhiteSpace", " \n\t ", "empty encrypted payload"},
        BadPayload{"ShorterThanNonce", base64Encode("12345678901"), "encrypted payload too short"},
        BadPayload{"NonceWithoutTag", base64Encode("123456789012"), ""},
        BadPayload{"BadBase64Character", "@@@@", ""}, BadPayload{"BadPadding", "QUJD=A==", ""},
        BadPayload{"TruncatedBase64", "QUJDRA", ""},
        BadPayload{"WrongSecret", encryptLocalCodeValue("x", "another secret").value(),
                   "cipher: message authentication failed"},
        BadPayload{"FlippedByte",
                   [] {
                     auto raw = base64Decode(encryptLocalCodeValue("hello", kSecret).value());
                     std::string bytes = raw.value();
                     // Bytes 0 to 11 are the nonce and the text starts at 12, so 14 is the third
                     // byte of the encrypted "hello". The length stays valid and the tag no longer
                     // fits.
                     bytes[14] ^= 1;
                     return base64Encode(bytes);
                   }(),
                   "cipher: message authentication failed"}),
    [](const auto& info) { return info.param.name; });

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foo"), "Zm9v");
  // The 16 bits split into 62, 63 and 60, which are +, / and 8. The URL-safe alphabet would give -
  // and _ for the first two.
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64Decode("+/8=").value(), "\xfb\xff");
  // A line break within the text is skipped, not only white space around it.
  EXPECT_EQ(base64Decode("Zm9v\nYmFy").value(), "foobar");
}

class IdentityFilesTest : public ::testing::Test {
 protected:
  // Declared first because the three overrides below build their values from its path.
  testing::TempDir dir;
  testing::ScopedExecutableFolder executable{dir.path() + "/app"};
  testing::ScopedEnv programData{"ProgramData", dir.path() + "/pd"};
  testing::ScopedEnv appData{"APPDATA", dir.path() + "/roaming"};
};

TEST_F(IdentityFilesTest, PathsInOrderBesideExecutableProgramDataRoaming) {
  auto paths = identityPaths("install-code.dat");
  ASSERT_TRUE(paths.ok());
  // The order is the search order and decides where a new file goes. The subfolder is "Parlune
  // Desktop" under ProgramData but "Parlune" under APPDATA.
  EXPECT_EQ(paths.value(),
            (std::vector<std::string>{dir.path() + "/app/install-code.dat",
                                      dir.path() + "/pd/Parlune Desktop/install-code.dat",
                                      dir.path() + "/roaming/Parlune/install-code.dat"}));
}

TEST_F(IdentityFilesTest, WritesToFirstUsableFolderWithOwnerOnlyMode) {
  // Files where the first two folders should be make both unusable (even for root).
  testing::writeFile(dir.file("blocked"), "not a folder");
  // The executable's folder now is the regular file "blocked", so nothing can be created in it.
  setExecutablePathOverride(dir.file("blocked") + "/parlune");
  std::filesystem::create_directories(dir.path() + "/pd");
  testing::writeFile(dir.path() + "/pd/Parlune Desktop", "not a folder");
  auto paths = identityPaths("device-code.dat").value();
  ASSERT_EQ(paths.size(), 3u);
  // The write has to fail twice and go on to the third path. The spaces around the value are
  // trimmed before it is stored.
  ASSERT_TRUE(writeEncryptedIdentityValueToAny(paths, " ABCD2345 ").ok());
  const std::string written = dir.path() + "/roaming/Parlune/device-code.dat";
  EXPECT_EQ(readEncryptedIdentityValue(written).value(), "ABCD2345");
  EXPECT_EQ(std::filesystem::status(written).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(IdentityFilesTest, EmptyValueAndEmptyListAreErrors) {
  EXPECT_EQ(writeEncryptedIdentityValue(dir.file("x.dat"), "  ").error(), "empty secure value");
  // With no path to try there is no earlier error to pass on, so the function has a text of its
  // own for this case.
  EXPECT_EQ(writeEncryptedIdentityValueToAny({}, "v").error(), "no writable identity path");
}

}  // namespace
}  // namespace parlune
