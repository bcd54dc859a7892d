/*
 * Reruns the current gtest test in a child process started from a copy of this executable. The
 * marker variable tells the two sides apart: without it runningInPrivateCopy starts the child and
 * returns false, while the child finds it set, gets true from the same call and goes on into the
 * test body. Direct calls of runTestInCopy with one folder share the files left there.
 */
#include "support/private_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace parlune::testing {
namespace {

constexpr const char* kCopyMarker = "PARLUNE_PRIVATE_COPY";

std::string copyInto(const std::string& folder) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path copy = std::filesystem::path(folder) / "bin" / self.filename();
  if (std::filesystem::exists(copy)) return copy.string();
  std::filesystem::create_directories(copy.parent_path());
  std::error_code linkError;
  std::filesystem::create_hard_link(self, copy, linkError);  // cheap on the same file system
  // A hard link cannot cross file systems, so a folder on another one gets a real copy.
  if (linkError) std::filesystem::copy_file(self, copy);
  return copy.string();
}

}  // namespace

std::string privateCopyFolder() {
  const char* folder = std::getenv(kCopyMarker);
  return folder ? std::string(folder) : std::string();
}

ProcessResult runTestInCopy(const std::string& folder, const std::string& testName,
                            const EnvChanges& env) {
  const std::string copy = copyInto(folder);
  std::filesystem::create_directories(folder + "/appdata");
  std::filesystem::create_directories(folder + "/programdata");
  ProcessOptions options;
  options.workingFolder = folder;
  options.timeout = std::chrono::seconds(240);
  options.env[kCopyMarker] = std::filesystem::path(copy).parent_path().string();
  options.env["APPDATA"] = folder + "/appdata";
  options.env["ProgramData"] = folder + "/programdata";
  // Applied last, so a caller's entry replaces those set above, the marker included.
  for (const auto& [name, value] : env) options.env[name] = value;
  return runProcess({copy, "--gtest_filter=" + testName}, options);
}

bool childPassed(const ProcessResult& run) {
  // Exit code 0 is not enough: a filter that matches no test also exits with 0, but reports 0
  // tests passed.
  return run.exitCode == 0 && run.out.find("[  PASSED  ] 1 test") != std::string::npos;
}

bool runningInPrivateCopy(const EnvChanges& env) {
  if (!privateCopyFolder().empty()) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  TempDir folder;
  const ProcessResult run =
      runTestInCopy(folder.path(), std::string(info->test_suite_name()) + "." + info->name(), env);
  if (!childPassed(run)) {
    // Of a long stderr the last 20000 characters are kept: of 25000, the first 5000 are dropped.
    ADD_FAILURE() << "the test failed in its private copy (exit " << run.exitCode << ")\n"
                  << run.out << "\n"
                  << run.err.substr(run.err.size() > 20000 ? run.err.size() - 20000 : 0);
  }
  return false;
}

}  // namespace parlune::testing
