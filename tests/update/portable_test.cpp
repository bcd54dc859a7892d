// Whether this copy is the installed one, from the package manager's record (a fake
// dpkg-query that knows one package and its files).

#include "update/portable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::ScopedEnv;
using testing::ScopedExecutableFolder;
using testing::TempDir;
using testing::writeFile;

TEST(InstallationFolder, ComparesNormalisedPathsWithoutLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Doubled and trailing slashes, "." and ".." are resolved and letter case is ignored, but
  // "/opt/parlune2" shows that a common prefix is not enough.
  for (const Case& c : std::vector<Case>{{"/opt/parlune", "/opt/parlune", true},
                                         {"/opt/parlune/", "/opt/parlune", true},
                                         {"/opt//Parlune/.", "/opt/parlune", true},
                                         {"/opt/x/../parlune", "/OPT/PARLUNE", true},
                                         {"/opt/parlune", "/opt/parlune2", false},
                                         {"/home/u/parlune", "/opt/parlune", false}}) {
    // The operands on failure name the pair, since all the rows share this one line.
    EXPECT_EQ(isSameInstallationFolder(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

// The fake query answers for the package named in $FAKE_PACKAGE with the files listed in
// $FAKE_FILES (one per line); every other package is unknown.
class IsPortableTest : public ::testing::Test {
 protected:
  // Sets up an installed program and a package record that lists it. Runs after the members are
  // built, so the paths and environment variables are already in place.
  void SetUp() override {
    // The empty loop leaves the last argument, the package name, in $last. An unknown package gets
    // a message on stderr and exit code 1; a known one gets its state for -W or its file list for
    // -L.
    writeFile(query,
              "#!/bin/sh\n"
              "for last; do :; done\n"
              "[ \"$last\" = \"$FAKE_PACKAGE\" ] || { echo \"no packages found matching $last\" "
              ">&2; exit 1; }\n"
              "case \"$1\" in\n"
              "  -W) printf installed ;;\n"
              "  -L) cat \"$FAKE_FILES\" ;;\n"
              "esac\n");
    ::chmod(query.c_str(), 0755);
    std::filesystem::create_directories(installed);
    writeFile(installed + "/parlune", "program");
    std::filesystem::create_directories(dir.path() + "/usr/share/doc/parlune");
    // The list also holds a documentation folder whose last part is "parlune", like the program's,
    // so matching on that name alone could pick the wrong folder.
    writeFile(files, "/.\n" + dir.path() + "/usr/share/doc/parlune\n" + installed + "\n" +
                         installed + "/parlune\n" + installed + "/parlune.png\n");
  }

  // Must stay the first member, because the paths below are built from it.
  TempDir dir;
  const std::string query = dir.file("dpkg-query");
  const std::string files = dir.file("files.txt");
  const std::string installed = dir.path() + "/opt/Parlune";
  // Sends the package query to the script above, so the result does not depend on what the machine
  // has installed.
  ScopedEnv querySetting{"PARLUNE_DPKG_QUERY", query};
  ScopedEnv fileList{"FAKE_FILES", files};
};

TEST_F(IsPortableTest, InstalledFolderMeansNotPortable) {
  struct Case {
    const char* name;
    std::optional<std::string> package;
    std::string executableFolder;
    bool portable;
  };
  // The installed folder is spelled "/opt/Parlune", so the third row differs from it in letter
  // case as well as in the trailing slash. Either package name can mark the copy as installed, but
  // only when the program runs from the listed folder.
  for (const Case& c : std::vector<Case>{
           {"no package", std::nullopt, installed, true},
           {"desktop package, same folder", "parlune", installed, false},
           {"other letter case and trailing separator", "parlune", dir.path() + "/opt/parlune/",
            false},
           {"service package carries the program", "parlune-service", installed, false},
           {"copy elsewhere", "parlune", dir.path() + "/Downloads", true},
       }) {
    // With no value the variable is unset and the script compares against an empty string, so each
    // package name asked for is unknown.
    ScopedEnv package("FAKE_PACKAGE", c.package);
    ScopedExecutableFolder executable(c.executableFolder);
    App app{LaunchConfig{}};
    EXPECT_EQ(app.IsPortable(), c.portable) << c.name;
  }
}

TEST_F(IsPortableTest, RecordWithoutTheProgramOrMissingToolMeansPortable) {
  ScopedEnv package("FAKE_PACKAGE", "parlune");
  ScopedExecutableFolder executable(installed);
  // The package stays installed, but its record no longer lists the program.
  writeFile(files, installed + "/README\n");
  EXPECT_TRUE(App{LaunchConfig{}}.IsPortable());
  ScopedEnv noTool("PARLUNE_DPKG_QUERY", dir.file("missing-dpkg-query"));
  EXPECT_TRUE(App{LaunchConfig{}}.IsPortable());
}

TEST_F(IsPortableTest, BackgroundAndHelperProcessesAreNeverPortable) {
  // Without a package an ordinary start would count as portable, so a false answer below has to
  // come from the launch flag.
  ScopedEnv package("FAKE_PACKAGE", std::nullopt);
  // The unary plus turns each lambda into a plain function pointer; the braced list needs a single
  // element type, and every lambda has its own.
  for (auto set :
       {+[](LaunchConfig& c) { c.service = true; }, +[](LaunchConfig& c) { c.widget = true; },
        +[](LaunchConfig& c) { c.tray = true; }, +[](LaunchConfig& c) { c.updateCheck = true; }}) {
    // A new configuration for each round keeps one flag set at a time.
    LaunchConfig config;
    set(config);
    EXPECT_FALSE(App{config}.IsPortable());
  }
}

}  // namespace
}  // namespace parlune
