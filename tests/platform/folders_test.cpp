// Where the program keeps a user's files, and which program folders belong to the system.
// An installed copy run by root must not write into /opt or /usr, and a user's history
// must not land in the temporary folder that every account shares.

#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "identity/identity_files.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(IsSystemProgramFolder, WholeComponentsOfTheSystemFolders) {
  struct Case {
    const char* folder;
    bool system;
  };
  for (const Case& c : std::vector<Case>{{"/opt/parlune", true},
                                         {"/usr/lib/parlune", true},
                                         {"/usr/bin", true},
                                         {"/opt", true},
                                         {"/optional/parlune", false},
                                         {"/usrlocal", false},
                                         {"/home/ada/parlune", false},
                                         {"/tmp/parlune", false},
                                         {"/opt/../home/ada", false},
                                         {"/home/ada/../../opt/parlune", true},
                                         {"opt/parlune", false}}) {
    EXPECT_EQ(isSystemProgramFolder(c.folder), c.system) << c.folder;
  }
}

TEST(UserDataFile, AppDataThenTheUsersOwnConfigurationFolder) {
  TempDir dir;
  {
    ScopedEnv appData("APPDATA", dir.file("appdata"));
    EXPECT_EQ(userDataFile("logs.txt"), dir.file("appdata") + "/logs.txt");
  }
  ScopedEnv noAppData("APPDATA", std::nullopt);
  {
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
    EXPECT_EQ(userDataFile("logs.txt"), dir.file("config") + "/Parlune/logs.txt");
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("config/Parlune").c_str(), &info), 0) << "the folder is made";
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "other accounts must not list the history";
  }
  ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
  {
    ScopedEnv home("HOME", dir.file("home"));
    EXPECT_EQ(userDataFile("parlune_corvane.dat"),
              dir.file("home") + "/.config/Parlune/parlune_corvane.dat");
  }
}

// systemd starts a system service without HOME: its files still go to its account's home,
// never to the temporary folder every account shares.
TEST(RoamingAppDataFolder, WithoutHomeTheAccountsHomeFromTheUserDatabase) {
  ScopedEnv noAppData("APPDATA", std::nullopt);
  ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv noHome("HOME", std::nullopt);
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  auto folder = roamingAppDataFolder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder.value(), std::string(account->pw_dir) + "/.config");
}

// An installed program keeps its identity in the machine's or the user's folders; a copy in
// a folder of its own keeps it beside itself.
TEST(IdentityPaths, NeverBesideAnInstalledProgram) {
  TempDir dir;
  ScopedEnv programData("ProgramData", dir.file("programdata"));
  ScopedEnv appData("APPDATA", dir.file("appdata"));
  struct Case {
    std::string executable;
    bool beside;
  };
  for (const Case& c : {Case{"/opt/parlune/parlune", false}, Case{"/usr/bin/parlune", false},
                        Case{dir.file("portable/parlune"), true}}) {
    setExecutablePathOverride(c.executable);
    auto paths = identityPaths("device-key.dat");
    clearExecutablePathOverride();
    ASSERT_TRUE(paths.ok()) << paths.error();
    const std::string beside =
        std::filesystem::path(c.executable).parent_path().string() + "/device-key.dat";
    EXPECT_EQ(std::count(paths->begin(), paths->end(), beside), c.beside ? 1 : 0) << c.executable;
    EXPECT_EQ(paths->back(), dir.file("appdata") + "/Parlune/device-key.dat");
  }
}

}  // namespace
}  // namespace parlune
