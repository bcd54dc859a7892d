// Where the device key is kept: created once in the first usable identity folder with mode
// 0600 and read back; a damaged file is passed over; an older version's install ID is
// retired, not turned into the key.

#include "identity/device_key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/text.h"
#include "identity/device_code.h"
#include "identity/identity_files.h"
#include "support/test_support.h"

namespace parlune {
namespace {

// Gives each test three folder paths and a function that lists one candidate file per folder, in
// search order. The tests create the folders they need beforehand.
class DeviceKeyStore : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::vector<std::string> folders{dir.file("exe"), dir.file("programdata"), dir.file("roaming")};
  // Uses folders as they are at the time of the call, so a test may replace entries before it
  // loads.
  IdentityPathsFn paths = [this](const std::string& name) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& folder : folders) out.push_back(folder + "/" + name);
    return out;
  };
  std::string keyFile(std::size_t folder) { return folders[folder] + "/" + kDeviceKeyFile; }
  // A file that is missing gives 0, so a comparison with 0600 also shows that the file exists.
  static mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }
};

TEST_F(DeviceKeyStore, CreatedOncePrivateAndReadBack) {
  const DeviceKey first = loadOrCreateDeviceKey(paths).value();
  EXPECT_EQ(modeOf(keyFile(0)), 0600u);
  EXPECT_FALSE(std::filesystem::exists(keyFile(1)));
  // A newly generated key would differ, so an equal public key means the file was read back.
  EXPECT_EQ(loadOrCreateDeviceKey(paths).value().publicKey(), first.publicKey());
  // The file holds the secret, not the public key (and not in the clear).
  const std::string stored = testing::readFile(keyFile(0));
  EXPECT_EQ(stored.find(toHex(first.seed())), std::string::npos);
  EXPECT_EQ(readEncryptedIdentityValue(keyFile(0)).value(), toHex(first.seed()));
}

TEST_F(DeviceKeyStore, FileThatOthersCouldReadIsMadePrivate) {
  const DeviceKey first = loadOrCreateDeviceKey(paths).value();
  // The load has to put the mode right without replacing the key: the public key stays the same
  // and the mode returns to 0600.
  ASSERT_EQ(::chmod(keyFile(0).c_str(), 0644), 0);
  EXPECT_EQ(loadOrCreateDeviceKey(paths).value().publicKey(), first.publicKey());
  EXPECT_EQ(modeOf(keyFile(0)), 0600u);
}

TEST_F(DeviceKeyStore, KeyInALaterFolderIsFoundAndDamagedFilesArePassedOver) {
  const DeviceKey key = DeviceKey::generate().value();
  std::filesystem::create_directories(folders[2]);
  ASSERT_TRUE(writeEncryptedIdentityValue(keyFile(2), toHex(key.seed())).ok());
  std::filesystem::create_directories(folders[0]);
  testing::writeFile(keyFile(0), "damaged");
  std::filesystem::create_directories(folders[1]);
  // This file decrypts, but its text is not hex. The search has to pass over a file that fails
  // after decryption as well as one that does not open.
  ASSERT_TRUE(writeEncryptedIdentityValue(keyFile(1), "not-hex-and-not-a-seed").ok());
  EXPECT_EQ(loadOrCreateDeviceKey(paths).value().publicKey(), key.publicKey());
}

TEST_F(DeviceKeyStore, OldInstallIDIsRetiredNotTurnedIntoTheKey) {
  // The old files lie in the first and the third folder, so the retirement cannot stop at the
  // first one it finds.
  for (const std::string& folder : {folders[0], folders[2]}) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(
        writeEncryptedIdentityValue(folder + "/" + kInstallCodeFile, "machine-id-of-this-pc").ok());
  }
  const DeviceKey key = loadOrCreateDeviceKey(paths).value();
  EXPECT_FALSE(std::filesystem::exists(folders[0] + "/" + kInstallCodeFile));
  EXPECT_FALSE(std::filesystem::exists(folders[2] + "/" + kInstallCodeFile));
  EXPECT_NE(key.deviceCode().value(), stableDeviceID("machine-id-of-this-pc").value());
  EXPECT_EQ(modeOf(keyFile(0)), 0600u);
}

TEST_F(DeviceKeyStore, NoKeyWhenNothingCanBeWritten) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // A regular file in place of the parent folder prevents the folder's creation even for root,
    // which a change of permissions would not.
    testing::writeFile(dir.file("blocker" + std::to_string(i)), "file");
    folders[i] = dir.file("blocker" + std::to_string(i)) + "/sub";
  }
  // A key that cannot be stored is an error, because the next load would make another key and so
  // another code.
  EXPECT_FALSE(loadOrCreateDeviceKey(paths).ok());
}

}  // namespace
}  // namespace parlune
