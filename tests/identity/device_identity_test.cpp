/*
 * Tests how a device gets its identity: the machine and hardware IDs, the stored install ID, the
 * eight-character code, the display name and the device key. The InstallIDStore tests take
 * loading, migrating, creating and writing through three temporary folders. The IdentityAcrossRuns
 * tests run IdentityChild.Run in a copy of this test program, once for each simulated start, and
 * read the child's public key and code from its output. Those runs hand state on through files in
 * the temporary folder, so the order of runs within a test matters.
 */
#include "identity/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-id128.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "app/app.h"
#include "core/env_file.h"
#include "core/file_io.h"
#include "core/text.h"
#include "identity/device_code.h"
#include "identity/identity_files.h"
#include "identity/local_crypto.h"
#include "platform/fake/fake_hardware.h"
#include "support/private_copy.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The version digit 4 opens the third group, and 8, 9, a or b opens the fourth. regex_match needs
// the whole string to fit, so braces, upper case or stray white space fail too.
const std::regex kVersion4UUID(
    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// ---- the application-specific machine ID ----

TEST(AppSpecificMachineID, IsAStableVersion4UUIDPerMachine) {
  // The newline is part of the input because /etc/machine-id ends with one; the spelling without
  // it must give the same result.
  const std::string machine = "0123456789abcdef0123456789abcdef\n";
  auto first = appSpecificMachineID(machine);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(std::regex_match(first.value(), kVersion4UUID)) << first.value();
  EXPECT_EQ(appSpecificMachineID(machine).value(), first.value());
  // The UUID spelling of the same machine ID is the same machine.
  EXPECT_EQ(appSpecificMachineID("01234567-89AB-CDEF-0123-456789ABCDEF").value(), first.value());
  // The machine ID itself never shows through.
  EXPECT_EQ(first.value().find("0123456789"), std::string::npos);
  // A function that returned one constant UUID would pass the checks above, so a second machine
  // has to give a second ID.
  EXPECT_NE(appSpecificMachineID("fedcba9876543210fedcba9876543210").value(), first.value());
}

TEST(AppSpecificMachineID, RejectsWhatIsNotAMachineID) {
  // Several entries are near misses of 32 hex digits: one has 31, one ends in g and one has 34.
  // Silently cutting the input to 32 characters would let the last one through.
  for (const std::string bad :
       {"", "uninitialized\n", "00000000000000000000000000000000",
        "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdeg",
        "0123456789abcdef0123456789abcdef00"}) {
    EXPECT_FALSE(appSpecificMachineID(bad).ok()) << bad;
  }
}

// The derivation is systemd's application-specific ID for our application ID, so the
// library's own answer for this machine must match ours.
TEST(AppSpecificMachineID, MatchesSystemdForThisMachine) {
  const std::string content = testing::readFile("/etc/machine-id");
  sd_id128_t ours{};
  // The application ID enters the derivation, so this value and the one behind
  // appSpecificMachineID have to stay equal; one different byte gives another UUID.
  const sd_id128_t app =
      SD_ID128_MAKE(c9, 5c, 68, 33, 64, ff, 40, a6, ac, d4, 93, ca, 52, 77, e0, d3);
  // Our own parser goes first, so systemd is asked only when the file holds a machine ID. The
  // library call returns 0 on success and a negative error code otherwise.
  if (!appSpecificMachineID(content).ok() || sd_id128_get_machine_app_specific(app, &ours) != 0) {
    GTEST_SKIP() << "this machine has no usable /etc/machine-id";
  }
  // The size covers the 36 characters of a UUID and the terminating NUL. sd_id128_to_uuid_string
  // fills this buffer and returns it.
  char text[SD_ID128_UUID_STRING_MAX];
  EXPECT_EQ(appSpecificMachineID(content).value(), sd_id128_to_uuid_string(ours, text));
}

TEST(SSSDDomain, FirstDomainOfTheSSSDSection) {
  struct Case {
    const char* config;
    const char* domain;
  };
  // In the second case the key under [domain/x] and the line behind # are ignored, and "Domains"
  // matches whatever its letter case while the value CORP stays as written. A config without the
  // key gives an empty string, not an error.
  for (const Case& c : {
           Case{"[sssd]\ndomains = corp.example.com, other\n", "corp.example.com"},
           Case{"[domain/x]\ndomains = wrong\n[sssd]\n# domains = no\nDomains=CORP\n", "CORP"},
           Case{"[sssd]\nservices = nss\n", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(sssdDomainFromConfig(c.config), c.domain) << c.config;
  }
}

// ---- install IDs ----

TEST(NewInstallID, TakesTheHardwareIDAsRead) {
  FakeHardwareInfo hardware;
  // The third group is 3510, which kVersion4UUID would refuse: a hardware ID is taken over as it
  // is and not forced into version 4 form.
  hardware.id = std::string("4c4c4544-0042-3510-8052-b4c04f4b4d32");
  EXPECT_EQ(newInstallID(hardware).value(), "4c4c4544-0042-3510-8052-b4c04f4b4d32");
}

// A failed read and an empty hardware ID both end in a random ID, so the caller sees an error in
// neither case.
TEST(NewInstallID, RandomVersion4UUIDWithoutHardwareID) {
  FakeHardwareInfo noID;  // answers an error
  FakeHardwareInfo emptyID;
  emptyID.id = std::string();
  std::set<std::string> seen;
  // noID comes up twice to show that the random ID is drawn on each call and is not tied to the
  // hardware object. Only three different IDs give a set of size 3.
  for (FakeHardwareInfo* hardware : {&noID, &emptyID, &noID}) {
    auto id = newInstallID(*hardware);
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(std::regex_match(id.value(), kVersion4UUID)) << id.value();
    seen.insert(id.value());
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(DeviceCode, EightCharactersOfTheAlphabet) {
  FakeHardwareInfo hardware;
  // Without a hardware ID each round starts from a new random install ID, so 200 rounds check 1600
  // code characters.
  for (int i = 0; i < 200; ++i) {
    auto code = stableDeviceID(newInstallID(hardware).value());
    ASSERT_TRUE(code.ok());
    ASSERT_EQ(code->size(), 8u);
    // Tested apart from the alphabet constant: if one of these look-alike characters were added to
    // kDeviceCodeAlphabet, the next check would accept it but this one would fail.
    EXPECT_EQ(code->find_first_of("IO01"), std::string::npos) << *code;
    EXPECT_EQ(code->find_first_not_of(kDeviceCodeAlphabet), std::string::npos) << *code;
  }
}

TEST(DeviceCode, DerivedFromTheSanitisedInstallID) {
  const std::string clean = "4c4c4544-0042-3510-8052-b4c04f4b4d32";
  // Spaces, braces, the newline and upper case are gone before the code is derived, so two
  // spellings of one ID share a code.
  EXPECT_EQ(stableDeviceID("  {4C4C4544-0042-3510-8052-B4C04F4B4D32}\n").value(),
            stableDeviceID(clean).value());
  // Only the first 64 characters count: "tail" lies beyond them and changes nothing. The
  // 63-character value gives another code, which shows that the cut does not come earlier.
  const std::string long64(64, 'a');
  EXPECT_EQ(stableDeviceID(long64 + "tail").value(), stableDeviceID(long64).value());
  EXPECT_NE(stableDeviceID(long64.substr(1)).value(), stableDeviceID(long64).value());
  // Nothing is left after sanitising. A code derived from an empty ID would be the same on every
  // device, so this is an error.
  EXPECT_EQ(stableDeviceID("{ }").error(), "bos install id");
  // Another prefix is another code: the configured prefix is part of every code.
  EXPECT_NE(stableDeviceID(clean, "another-prefix-of-25-char").value(),
            stableDeviceID(clean).value());
}

TEST(Sanitisers, KeepOnlyTheAllowedCharacters) {
  // Install IDs come out in lower case and keep hyphen and underscore, while device IDs below come
  // out in upper case and lose the hyphen.
  EXPECT_EQ(sanitizeInstallID(" {AbC_9-x} é "), "abc_9-x");
  EXPECT_EQ(sanitizeDeviceID(" ab-12 cd\t"), "AB12CD");
  // These four characters survive here although derived codes do not contain them, so a sanitised
  // device ID is not thereby a possible code.
  EXPECT_EQ(sanitizeDeviceID("io01"), "IO01");
  // Unlike an install ID, a device ID is not cut at 64 characters.
  EXPECT_EQ(sanitizeDeviceID(std::string(100, 'a')).size(), 100u);
}

// ---- the stored install ID in three identity folders ----

class InstallIDStore : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration, and folders builds its paths from dir, so
  // dir has to come first.
  TempDir dir;
  // Three identity folders, tried in this order.
  std::vector<std::string> folders{dir.file("exe"), dir.file("programdata"), dir.file("roaming")};
  // The lambda looks at folders on each call, not when it is made, so makeUnusable can redirect a
  // folder between two loads.
  IdentityPathsFn paths = [this](const std::string& name) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& folder : folders) out.push_back(folder + "/" + name);
    return out;
  };
  FakeHardwareInfo hardware;  // no hardware ID unless a test gives one

  // Returns void because a failing ASSERT_TRUE leaves the function with a plain return. That ends
  // this helper only; the calling test goes on.
  void store(const std::string& folder, const std::string& name, const std::string& value) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writeEncryptedIdentityValue(folder + "/" + name, value).ok());
  }
  // Writes the text without encryption, for the legacy files and for payloads that are meant not
  // to open.
  void writePlain(const std::string& folder, const std::string& name, const std::string& text) {
    std::filesystem::create_directories(folder);
    testing::writeFile(folder + "/" + name, text);
  }
  std::string readStored(const std::string& folder) {
    return readEncryptedIdentityValue(folder + "/" + kInstallCodeFile).valueOr("<unreadable>");
  }
  // A folder that cannot be created: its parent is a regular file.
  void makeUnusable(std::size_t index) {
    // The index in the name lets a test see from an error text which folder failed.
    testing::writeFile(dir.file("blocker" + std::to_string(index)), "file");
    folders[index] = dir.file("blocker" + std::to_string(index)) + "/sub";
  }
};

TEST_F(InstallIDStore, CreatesStoresAndReadsBack) {
  auto created = loadOrCreateInstallID(hardware, paths);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_TRUE(std::regex_match(created.value(), kVersion4UUID));
  EXPECT_EQ(readStored(folders[0]), created.value());
  // The struct keyword is needed because the stat function hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(::stat((folders[0] + "/" + kInstallCodeFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The folder is created 0755 and others may list it, so the limit on who reads the ID is the
  // file's own 0600 mode.
  ASSERT_EQ(::stat(folders[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // With no hardware ID a second creation would draw another random value, so an equal result
  // means the file was read.
  EXPECT_EQ(loadOrCreateInstallID(hardware, paths).value(), created.value());
}

TEST_F(InstallIDStore, StoredIDIsSanitisedOnRead) {
  store(folders[1], kInstallCodeFile, "{4C4C4544-0042-3510-8052-B4C04F4B4D32}");
  EXPECT_EQ(loadOrCreateInstallID(hardware, paths).value(), "4c4c4544-0042-3510-8052-b4c04f4b4d32");
  // Nothing is rewritten for a value that was read.
  EXPECT_FALSE(pathExists(folders[0] + "/" + kInstallCodeFile));
}

// A stored ID that does not decrypt counts as absent: a new one is made from the hardware ID and
// written over the unreadable file.
TEST_F(InstallIDStore, FileUnderAnotherSecretIsPassedOverAndRewritten) {
  std::filesystem::create_directories(folders[0]);
  testing::writeFile(folders[0] + "/" + kInstallCodeFile,
                     encryptLocalCodeValue("old-id", "some other local code secret").value());
  // Taken before the load, because the load replaces the file.
  const std::string before = testing::readFile(folders[0] + "/" + kInstallCodeFile);
  hardware.id = std::string("4c4c4544-0042-3510-8052-b4c04f4b4d32");
  EXPECT_EQ(loadOrCreateInstallID(hardware, paths).value(), "4c4c4544-0042-3510-8052-b4c04f4b4d32");
  EXPECT_NE(testing::readFile(folders[0] + "/" + kInstallCodeFile), before);
  EXPECT_EQ(readStored(folders[0]), "4c4c4544-0042-3510-8052-b4c04f4b4d32");
}

TEST_F(InstallIDStore, EmptyOrDamagedFilesArePassedOver) {
  writePlain(folders[0], kInstallCodeFile, "  \n");
  writePlain(folders[1], kInstallCodeFile, "QUJD");  // decodes to 3 bytes: too short
  // Only the third folder has a value that opens, so the search has to go on after two different
  // failures. Otherwise a random ID would come back.
  store(folders[2], kInstallCodeFile, "third-folder-id");
  EXPECT_EQ(loadOrCreateInstallID(hardware, paths).value(), "third-folder-id");
}

// The kind of file outranks the folder order: the JSON lies in an earlier folder than the text
// file, yet the text is taken.
TEST_F(InstallIDStore, MigratesLegacyFilesTextBeforeJSON) {
  writePlain(folders[1], kLegacyInstallJSONFile, R"({"install_id":"from-json","device_code":"X"})");
  writePlain(folders[2], kLegacyInstallTextFile, "  From-Text \n");
  EXPECT_EQ(loadOrCreateInstallID(hardware, paths).value(), "from-text");
  // The migrated ID is now in the encrypted file of the first folder, although it was found in the
  // third.
  EXPECT_EQ(readStored(folders[0]), "from-text");
  EXPECT_TRUE(pathExists(folders[2] + "/" + kLegacyInstallTextFile));  // left in place
}

TEST_F(InstallIDStore, LegacyJSONThatDoesNotParseIsSkipped) {
  // Valid JSON with a number in place of the string is passed over like text that is no JSON. The
  // third file's {Legacy-ID} then comes out as legacy-id.
  writePlain(folders[0], kLegacyInstallJSONFile, R"({"install_id":42})");
  writePlain(folders[1], kLegacyInstallJSONFile, "not json");
  writePlain(folders[2], kLegacyInstallJSONFile, R"({"install_id":"{Legacy-ID}"})");
  EXPECT_EQ(loadOrCreateInstallID(hardware, paths).value(), "legacy-id");
}

TEST_F(InstallIDStore, WritesToTheFirstUsableFolder) {
  makeUnusable(0);
  auto id = loadOrCreateInstallID(hardware, paths);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(readStored(folders[1]), id.value());
  // This also hides the ID stored in the second folder a moment ago, so the next load finds
  // nothing and creates an ID in the third.
  makeUnusable(1);
  auto next = loadOrCreateInstallID(hardware, paths);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(readStored(folders[2]), next.value());
}

TEST_F(InstallIDStore, NoIDWhenNothingCanBeWritten) {
  makeUnusable(0);
  makeUnusable(1);
  makeUnusable(2);
  // An ID that cannot be stored is not handed out; without a hardware ID the next load would come
  // up with a different one.
  auto id = loadOrCreateInstallID(hardware, paths);
  ASSERT_FALSE(id.ok());
  EXPECT_NE(id.error().find("blocker2"), std::string::npos) << id.error();  // the last error
  paths = [](const std::string&) -> Result<std::vector<std::string>> {
    return Error("identity storage path unavailable");
  };
  EXPECT_EQ(loadOrCreateInstallID(hardware, paths).error(), "identity storage path unavailable");
}

TEST_F(InstallIDStore, ConfirmedDeviceCodeIsStoredSanitised) {
  // Nothing remains of this code after sanitising. The call still reports success but writes no
  // file, as the next check shows.
  ASSERT_TRUE(persistInstallDeviceCode(" -- ", paths).ok());
  EXPECT_FALSE(pathExists(folders[0] + "/" + kDeviceCodeFile));
  ASSERT_TRUE(persistInstallDeviceCode("ab-12 cd", paths).ok());
  EXPECT_EQ(readEncryptedIdentityValue(folders[0] + "/" + kDeviceCodeFile).value(), "AB12CD");
}

TEST(IdentityValue, ReadErrors) {
  TempDir dir;
  testing::writeFile(dir.file("blank"), " \n\t");
  // Five bytes are fewer than the 12-byte nonce at the head of a payload, so the read ends at the
  // length check.
  testing::writeFile(dir.file("short"), base64Encode("12345"));
  testing::writeFile(dir.file("other"), encryptLocalCodeValue("v", "another secret").value());
  EXPECT_EQ(readEncryptedIdentityValue(dir.file("blank")).error(), "empty encrypted payload");
  EXPECT_EQ(readEncryptedIdentityValue(dir.file("short")).error(), "encrypted payload too short");
  EXPECT_FALSE(readEncryptedIdentityValue(dir.file("other")).ok());
  EXPECT_EQ(writeEncryptedIdentityValue(dir.file("x"), "  ").error(), "empty secure value");
}

// ---- the display name ----

struct NameCase {
  // Becomes part of the test's name, so it has to be unique in the table and hold only letters,
  // digits and underscores.
  const char* label;
  // Values for COMPUTERNAME, USERDNSDOMAIN and USERDOMAIN, in that order; nullopt stands for a
  // variable that is not set.
  std::optional<std::string> computerName, dnsDomain, userDomain;
  std::string host;
  DomainJoin join;
  std::string expected;
};

class DeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, FollowsTheDomainRules) {
  const NameCase& c = GetParam();
  // The variables belong to the whole process, so these guards have to stay alive until the call
  // under test has returned.
  ScopedEnv computer("COMPUTERNAME", c.computerName);
  ScopedEnv dns("USERDNSDOMAIN", c.dnsDomain);
  ScopedEnv domain("USERDOMAIN", c.userDomain);
  FakeHardwareInfo hardware;
  hardware.host = c.host;
  hardware.join = c.join;
  EXPECT_EQ(getActiveDirectoryDeviceName(hardware), c.expected);
}

const std::nullopt_t kUnset = std::nullopt;

// The rows fix the precedence: a joined domain comes before USERDOMAIN, and USERDOMAIN before
// USERDNSDOMAIN. USERDOMAIN does not count when it equals the computer name in any letter case, as
// with pc1 and PC1. The first two go in front with a backslash, the DNS domain goes behind with a
// dot. With no computer or host name a joined domain stands alone, while the environment's domains
// give an empty result.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceName,
    ::testing::Values(
        NameCase{"SameAsComputer", "PC1", kUnset, std::string("pc1"), "host", {}, "PC1"},
        NameCase{"OtherUserDomain", "PC1", kUnset, std::string("CORP"), "host", {}, "CORP\\PC1"},
        NameCase{"DNSDomainOnly",
                 "PC1",
                 std::string("corp.example"),
                 kUnset,
                 "host",
                 {},
                 "PC1.corp.example"},
        NameCase{"DNSAndUserDomain",
                 " PC1 ",
                 std::string("corp.example"),
                 std::string("CORP"),
                 "host",
                 {},
                 "CORP\\PC1"},
        NameCase{"HostNameWithoutComputerName", kUnset, kUnset, kUnset, " box ", {}, "box"},
        NameCase{"JoinedDomainWins",
                 "PC1",
                 std::string("d"),
                 std::string("U"),
                 "host",
                 {true, " AD "},
                 "AD\\PC1"},
        NameCase{
            "JoinedDomainWithoutName", std::string(""), kUnset, kUnset, "", {true, "AD"}, "AD"},
        NameCase{
            "NoNameAtAll", kUnset, std::string("corp.example"), std::string("CORP"), "", {}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- identity files across runs of the program ----

// A run of the identity set-up as the program does it: .env beside the executable (which
// may set the local code secret), then initializeDeviceIdentity. Run by the test below.
TEST(IdentityChild, Run) {
  // An ordinary run of the test program reaches this test too; there the folder is empty and the
  // test skips itself.
  if (testing::privateCopyFolder().empty()) GTEST_SKIP() << "run by IdentityAcrossRuns tests";
  // Has to come before initializeDeviceIdentity, which opens and writes the key file under the
  // secret in force at that moment.
  loadEnvFile();
  Platform platform;
  // Only the presence of the variable counts, not its value. The fake hardware then answers an
  // error when asked for its ID.
  if (std::getenv("PARLUNE_TEST_NO_MACHINE_ID")) {
    platform.hardware = std::make_shared<FakeHardwareInfo>();
  } else {
    platform.hardware = CreateHardwareInfo();
  }
  App app(LaunchConfig{}, platform);
  Status ready = app.initializeDeviceIdentity();
  ASSERT_TRUE(ready.ok()) << ready.error();
  std::lock_guard lock(app.mu);
  EXPECT_EQ(app.myID, app.deviceID);
  EXPECT_EQ(app.state.MyID, app.deviceID);
  EXPECT_EQ(app.state.Status, "idle");
  ASSERT_TRUE(app.deviceKey);
  // IdentityAcrossRuns::run parses this line: the word, the public key in hex and the code,
  // separated by spaces. A change of format has to be made at both ends.
  std::cout << "identity " << toHex(app.deviceKey->publicKey()) << " " << app.deviceID << std::endl;
}

class IdentityAcrossRuns : public ::testing::Test {
 protected:
  TempDir dir;
  struct Identity {
    std::string publicKey, deviceID;
    // Compares the key and the code together, so one comparison tells whether a run kept the whole
    // identity.
    bool operator==(const Identity&) const = default;
  };

  // Simulates one start of the program. The .env file is rewritten with the given secret each
  // time, while device-key.dat stays in the folder from run to run.
  Identity run(const std::string& secret, bool machineID) {
    std::filesystem::create_directories(dir.file("bin"));
    testing::writeFile(dir.file("bin/.env"), "localCodeEncryptionSecret=" + secret + "\n");
    testing::EnvChanges env;
    if (!machineID) env["PARLUNE_TEST_NO_MACHINE_ID"] = "1";
    const auto result = testing::runTestInCopy(dir.path(), "IdentityChild.Run", env);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A child
    // without the output line gives an empty Identity.
    EXPECT_TRUE(testing::childPassed(result)) << result.out << result.err;
    const std::size_t at = result.out.find("identity ");
    if (at == std::string::npos) return {};
    // 9 is the length of "identity " with its space, so the stream begins at the hex key.
    std::istringstream line(result.out.substr(at + 9));
    Identity identity;
    line >> identity.publicKey >> identity.deviceID;
    return identity;
  }
  std::string storedFile() { return testing::readFile(dir.file("bin/device-key.dat")); }
  // The public key of the stored seed, as the child prints it; empty when it does not open.
  std::string storedPublicKey(const std::string& secret) {
    auto text = decryptLocalCodeValue(storedFile(), secret);
    std::string seed;
    // The decrypted text is the seed in hex. A failure in decryption, in the hex or in the seed's
    // size gives the same empty result.
    if (!text.ok() || !fromHex(text.value(), seed)) return {};
    auto key = DeviceKey::fromSeed(seed);
    return key.ok() ? toHex(key->publicKey()) : std::string();
  }

  const std::string secretA = "first local code secret for this test run";
  const std::string secretB = "second local code secret for this test run";
};

TEST_F(IdentityAcrossRuns, ReadBackUnderTheSameSecretRejectedUnderAnother) {
  const Identity first = run(secretA, false);
  // Guards the comparisons below: two runs that printed nothing would give two empty identities,
  // and those are equal.
  ASSERT_EQ(first.deviceID.size(), 8u);
  EXPECT_EQ(run(secretA, false), first);
  EXPECT_EQ(storedPublicKey(secretA), first.publicKey);
  EXPECT_EQ(std::filesystem::status(dir.file("bin/device-key.dat")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Under another secret the stored file does not open: a new key is made and stored.
  const Identity other = run(secretB, false);
  EXPECT_NE(other.publicKey, first.publicKey);
  EXPECT_NE(other.deviceID, first.deviceID);
  // The new key has replaced the old file, so going back to secretA would not bring the first
  // identity back.
  EXPECT_EQ(storedPublicKey(secretA), "");
  EXPECT_EQ(run(secretB, false), other);
}

// The code used to follow from the machine's ID, which any local account can read; now
// nothing public leads to it: a lost key file means a new code, machine ID or not.
TEST_F(IdentityAcrossRuns, LostKeyFileGivesANewCodeNotOneFromTheMachineID) {
  const Identity first = run(secretA, true);
  // Only the key file goes and the secret stays the same, so a new identity can only come from the
  // missing file.
  std::filesystem::remove(dir.file("bin/device-key.dat"));
  const Identity second = run(secretA, true);
  EXPECT_NE(second.publicKey, first.publicKey);
  EXPECT_NE(second.deviceID, first.deviceID);
  // Where the hardware ID cannot be read there is no code to compare with, and this check is left
  // out.
  if (auto machineID = CreateHardwareInfo()->hardwareID(); machineID.ok()) {
    EXPECT_NE(second.deviceID, stableDeviceID(machineID.value()).value());
  }
}

// An installation of an older version: its install ID (here the machine's) is stored in
// install-code.dat. It gets a key of its own and the old file goes.
TEST_F(IdentityAcrossRuns, OldInstallIDFileIsRetiredForAKey) {
  std::filesystem::create_directories(dir.file("bin"));
  const std::string oldID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  // Encrypted under secretA, the same secret that run puts into .env, so the child is able to open
  // the old file.
  ASSERT_TRUE(writeFileAtomically(dir.file("bin/install-code.dat"),
                                  encryptLocalCodeValue(oldID, secretA).value(), 0600)
                  .ok());
  const Identity migrated = run(secretA, false);
  EXPECT_FALSE(std::filesystem::exists(dir.file("bin/install-code.dat")));
  EXPECT_EQ(storedPublicKey(secretA), migrated.publicKey);
  EXPECT_NE(migrated.deviceID, stableDeviceID(oldID).value());
  EXPECT_EQ(run(secretA, false), migrated);
}

}  // namespace
}  // namespace parlune
