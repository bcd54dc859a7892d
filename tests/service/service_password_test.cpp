/*
 * Checks the stored service password through the functions that save, read, compare and remove it
 * and through the bound methods the interface calls. setNewServicePassword applies the length rule
 * before it saves, while saveServicePassword does not. Reading opens the file sealed for this
 * machine, falls back to its plain text when that fails, and trims the result; a comparison then
 * asks for exactly the same bytes. An empty result means that no password is set, and no offer
 * matches it. The cases reach the file through ProgramData, which the fixture points at a new
 * folder for each of them.
 */
#include "service/service_password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app.h"
#include "bridge/bound_methods.h"
#include "core/file_io.h"
#include "service/machine_protection.h"
#include "support/test_support.h"

namespace parlune {
namespace {

// The text the interface shows: empty on success.
std::string errorOf(const Status& status) {
  return status.ok() ? std::string() : status.error();
}


using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Every case keeps its password file in a fresh ProgramData folder.
class ServicePasswordTest : public ::testing::Test {
 protected:
  TempDir folder;
  // folder has to be declared first, as its path is read here.
  ScopedEnv programData{"ProgramData", folder.path()};
  const std::string file = folder.path() + "/Parlune Desktop/service-password.dat";
};

TEST_F(ServicePasswordTest, PathIsUnderProgramDataOrTheMachineFolder) {
  auto path = servicePasswordPath();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value().string(), file);

  // nullopt takes the variable out of the environment, which leaves the fixed machine folder. The
  // case only asks for the path and saves nothing there.
  ScopedEnv unset("ProgramData", std::nullopt);
  auto machine = servicePasswordPath();
  ASSERT_TRUE(machine.ok()) << machine.error();
  EXPECT_EQ(machine.value().string(), "/var/lib/Parlune Desktop/service-password.dat");
}

TEST_F(ServicePasswordTest, SavedPasswordIsProtectedPrivateAndReadBack) {
  EXPECT_EQ(errorOf(setNewServicePassword("Gizli-Parola 1")), "");
  EXPECT_EQ(GetServicePassword(), "Gizli-Parola 1");

  const std::string stored = readFile(file);
  EXPECT_EQ(stored.find("Gizli"), std::string::npos) << "stored in the clear: " << stored;
  // Opens the file's content without GetServicePassword, whose fallback to plain text could hide
  // content that was never sealed.
  auto opened = unprotectForMachine(stored);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value(), "Gizli-Parola 1");

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ServicePasswordTest, CheckMatchesExactBytesOnly) {
  ASSERT_TRUE(saveServicePassword("Parola42").ok());
  struct Case {
    const char* offered;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{"Parola42", true},
                                         {"parola42", false},   // letter case counts
                                         {"Parola43", false},   // same length, last byte
                                         {"Parola4", false},    // a prefix
                                         {"Parola421", false},  // longer
                                         {" Parola42", false},  // the offer is not trimmed
                                         {"", false}}) {
    EXPECT_EQ(checkServicePassword(c.offered), c.matches) << '"' << c.offered << '"';
  }
}

TEST_F(ServicePasswordTest, StoredCopyIsTrimmed) {
  ASSERT_TRUE(saveServicePassword("  boşluklu parola \r\n").ok());
  EXPECT_EQ(GetServicePassword(), "boşluklu parola");
  EXPECT_TRUE(checkServicePassword("boşluklu parola"));
  // The offer is compared as it stands, so even the very text that was saved fails with its outer
  // spaces.
  EXPECT_FALSE(checkServicePassword("  boşluklu parola \r\n"));
}

TEST_F(ServicePasswordTest, PlainTextFileOfAnOlderInstallationIsAccepted) {
  ASSERT_TRUE(saveServicePassword("placeholder").ok());  // creates the folder
  writeFile(file, "eski-parola\n");
  EXPECT_EQ(GetServicePassword(), "eski-parola");
  EXPECT_TRUE(checkServicePassword("eski-parola"));
}

TEST_F(ServicePasswordTest, FileSealedOnAnotherMachineIsReadAsItsText) {
  ASSERT_TRUE(saveServicePassword("placeholder").ok());
  // The second argument stands for another machine's identity, so this machine cannot open the
  // result.
  auto foreign = protectForMachine("baska-makine", "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(foreign.ok());
  writeFile(file, foreign.value());
  EXPECT_FALSE(checkServicePassword("baska-makine"));
  // The fallback takes the sealed text itself for the password.
  EXPECT_EQ(GetServicePassword(), foreign.value());
}

TEST_F(ServicePasswordTest, EmptyPasswordRemovesTheFile) {
  ASSERT_TRUE(saveServicePassword("Parola42").ok());
  EXPECT_EQ(errorOf(setNewServicePassword("")), "");
  EXPECT_FALSE(pathExists(file));
  EXPECT_EQ(GetServicePassword(), "");
  // An empty offer would equal the empty text that is read when nothing is stored, so it has to be
  // refused separately.
  EXPECT_FALSE(checkServicePassword(""));
  // Removing again, with nothing stored, still succeeds.
  EXPECT_TRUE(saveServicePassword("").ok());
}

TEST_F(ServicePasswordTest, NothingStoredMatchesNothing) {
  EXPECT_EQ(GetServicePassword(), "");
  EXPECT_FALSE(checkServicePassword(""));
  EXPECT_FALSE(checkServicePassword("herhangi"));

  ASSERT_TRUE(saveServicePassword("placeholder").ok());
  writeFile(file, " \t\r\n");  // only white space: no password set
  EXPECT_FALSE(checkServicePassword(""));
  EXPECT_FALSE(checkServicePassword(" \t\r\n"));
}

TEST_F(ServicePasswordTest, UnwritableFolderIsAnErrorAndKeepsNothingHalfWritten) {
  ScopedEnv blocked("ProgramData", folder.file("not-a-folder"));
  writeFile(folder.file("not-a-folder"), "a plain file where the folder should be");
  EXPECT_FALSE(saveServicePassword("Parola42").ok());
  // Both routes have to report the failure, the one that checks the length first as well as the
  // plain save.
  const std::string error = errorOf(setNewServicePassword("Parola42"));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(GetServicePassword(), "");
  EXPECT_FALSE(checkServicePassword("Parola42"));
}

TEST_F(ServicePasswordTest, BoundMethodsActOnTheFile) {
  App app(LaunchConfig{});
  const BoundMethodTable table = makeBoundMethodTable(app);
  auto set = table.call("SetServicePassword", Json::array({"arayuzden"}));
  ASSERT_TRUE(set.ok()) << set.error();
  // The interface gets the error text as the result, so an empty string means success.
  EXPECT_EQ(set.value(), Json(""));
  EXPECT_TRUE(checkServicePassword("arayuzden"));
  auto get = table.call("GetServicePassword", Json::array());
  ASSERT_TRUE(get.ok()) << get.error();
  EXPECT_EQ(get.value(), Json("arayuzden"));
  // A number is turned down, not converted to the text 42.
  EXPECT_FALSE(table.call("SetServicePassword", Json::array({42})).ok());
}

TEST_F(ServicePasswordTest, NewPasswordsNeedEightCharactersAndOldShortOnesStillWork) {
  struct Case {
    const char* password;
    bool allowed;
  };
  // Length is counted in characters: the seven Turkish letters take 14 bytes in UTF-8, so a byte
  // count would let them pass.
  for (const Case& c : std::vector<Case>{{"", true},             // removes the password
                                         {"1234567", false},     // seven
                                         {"12345678", true},     // eight
                                         {"şğüçöıİ", false},     // seven characters, 14 bytes
                                         {"şğüçöıİa", true}}) {  // eight characters
    const Status allowed = checkNewServicePassword(c.password);
    EXPECT_EQ(allowed.ok(), c.allowed) << '"' << c.password << '"';
    if (!allowed.ok()) {
      EXPECT_EQ(allowed.error(), "Şifre en az 8 karakter olmalıdır.");
    }
  }

  // Every route that sets one refuses a short password and keeps the stored one.
  ASSERT_TRUE(saveServicePassword("eski1").ok());  // stored before the rule
  EXPECT_EQ(errorOf(setNewServicePassword("kisa")), "Şifre en az 8 karakter olmalıdır.");
  EXPECT_FALSE(setNewServicePassword("kisa").ok());
  EXPECT_TRUE(checkServicePassword("eski1")) << "a short password stored earlier keeps working";
  EXPECT_EQ(errorOf(setNewServicePassword("yeni-uzun-parola")), "");
  EXPECT_TRUE(checkServicePassword("yeni-uzun-parola"));
}

}  // namespace
}  // namespace parlune
