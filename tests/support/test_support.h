#pragma once
// Shared helpers for tests: temporary folders, environment overrides, child processes.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parlune::testing {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable and restores it at the end.
// Runs a polling check every `every` until it holds or the time is up.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every = std::chrono::milliseconds(100));

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal or timed out
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string workingFolder;
  // Variables set (or, with an empty optional, removed) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::chrono::milliseconds timeout{30000};
  // Written to the program's standard input (then closed); without it the input is
  // /dev/null. Kept small: it is written whole before the output is read.
  std::optional<std::string> input;
};

// This process's environment with variables set, or (with an empty optional) removed.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes);

// Starts a program (argv[0] looked up on PATH) in the background with standard input from
// /dev/null and both outputs appended to `outputFile`; its pid, or -1 when it cannot start.
int spawnLoggingTo(const std::vector<std::string>& argv, const std::string& outputFile,
                   const std::vector<std::string>& environment);

// Runs a program to its end and collects its output.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// Makes executablePath() answer <folder>/parlune for the lifetime of the object, so that
// files the program keeps beside its executable land in a test's own folder.
class ScopedExecutableFolder {
 public:
  explicit ScopedExecutableFolder(const std::string& folder);
  ~ScopedExecutableFolder();
};

// The built program, copied into folder (so its identity files land there); returns the copy.
std::string copyProgramInto(const std::string& folder, const std::string& name = "parlune");

// The built program itself (build/parlune), for tests that run it where it was built.
std::string builtProgram();

}  // namespace parlune::testing
