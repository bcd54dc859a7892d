// Writers killed with SIGKILL in the middle of a write: a child process rewrites one of the
// files this program keeps (device directory, runtime record, service password, identity
// value) in a loop with two alternating contents, and is killed at random moments. After
// every kill the file must read back as one of the two whole contents.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "app/app.h"
#include "identity/device_directory.h"
#include "identity/identity_files.h"
#include "local/runtime_records.h"
#include "service/machine_protection.h"
#include "service/service_password.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

// One kind of file: how version 0 or 1 of it is written, and which version the file on
// disk holds now (an error text when it is neither, or does not read).
struct Writer {
  std::string name;
  std::function<Status(int version)> write;
  std::function<Result<int>()> readBack;
};

Result<int> versionOf(const std::string& text, const std::string& zero, const std::string& one) {
  if (text == zero) return 0;
  if (text == one) return 1;
  return Error("neither version: " + text.substr(0, 80));
}

// Large enough that a write takes more than one system call's worth of time.
DeviceDirectory directoryVersion(char mark) {
  DeviceDirectory directory;
  directory.savedDevices.emplace();
  directory.recentDevices.emplace();
  for (int i = 0; i < 500; ++i) {
    directory.savedDevices->push_back(
        SavedDevice{"DEV" + std::to_string(i), std::string(40, mark), "2025-03-05T11:07:00Z", ""});
  }
  return directory;
}

class KilledWriterTest : public ::testing::TestWithParam<std::string> {
 protected:
  KilledWriterTest()
      : programData_("ProgramData", folder_.file("programdata")),
        appData_("APPDATA", folder_.file("appdata")) {}

  Writer writerFor(const std::string& name) {
    if (name == "DeviceDirectory") {
      {
        std::lock_guard lock(app_.mu);
        app_.storePath = folder_.file("devices.json");
      }
      return {name,
              [this](int version) {
                std::lock_guard lock(app_.mu);
                app_.devices = directories_[version];
                return app_.persistDeviceDirectoryLocked();
              },
              [this]() -> Result<int> {
                auto parsed = parseDeviceDirectory(testing::readFile(folder_.file("devices.json")));
                if (!parsed.ok()) return Error(parsed.error());
                if (parsed.value() == directories_[0]) return 0;
                if (parsed.value() == directories_[1]) return 1;
                return Error("neither version of the directory");
              }};
    }
    if (name == "RuntimeRecord") {
      const std::string path = folder_.file("runtime/service.json");
      const auto record = [](int version) {
        return LocalRuntimeRecord{"service", "http://127.0.0.1:" + std::to_string(40000 + version),
                                  1000 + version,
                                  "2025-03-05T11:07:0" + std::to_string(version) + "Z"};
      };
      return {
          name,
          [path, record](int version) { return writeLocalRuntimeRecord(path, record(version)); },
          [path, record]() -> Result<int> {
            auto read = readLocalRuntimeRecord(path);
            if (!read.ok()) return Error(read.error());
            for (int version : {0, 1}) {
              const LocalRuntimeRecord expected = record(version);
              if (read.value().controlSocket == expected.controlSocket &&
                  read.value().pid == expected.pid &&
                  read.value().updatedAt == expected.updatedAt) {
                return version;
              }
            }
            return Error("neither version: " + read.value().controlSocket);
          }};
    }
    if (name == "ServicePassword") {
      const auto password = [](int version) {
        return std::string(version ? "second" : "first") + "-secret";
      };
      return {name, [password](int version) { return saveServicePassword(password(version)); },
              [password]() -> Result<int> {
                auto path = servicePasswordPath();
                if (!path.ok()) return Error(path.error());
                // The raw file must unseal: a damaged one would otherwise be taken for a
                // password stored in plain text.
                auto plain = unprotectForMachine(testing::readFile(path.value().string()));
                if (!plain.ok()) return Error(plain.error());
                return versionOf(plain.value(), password(0), password(1));
              }};
    }
    const std::string path = folder_.file("install-code.dat");
    const auto value = [](int version) {
      return (version ? "7f1c" : "0b9e") + std::string(60, 'a');
    };
    return {
        name,
        [path, value](int version) { return writeEncryptedIdentityValue(path, value(version)); },
        [path, value]() -> Result<int> {
          auto read = readEncryptedIdentityValue(path);
          if (!read.ok()) return Error(read.error());
          return versionOf(read.value(), value(0), value(1));
        }};
  }

  testing::TempDir folder_;
  testing::ScopedEnv programData_;
  testing::ScopedEnv appData_;
  App app_{LaunchConfig{}};
  DeviceDirectory directories_[2] = {directoryVersion('a'), directoryVersion('b')};
};

TEST_P(KilledWriterTest, PreviousOrNewContentSurvivesEveryKill) {
  const Writer writer = writerFor(GetParam());
  // The time one write takes here, so that the kills land before, during and after writes.
  const auto started = std::chrono::steady_clock::now();
  constexpr int kTimedWrites = 6;
  for (int i = 0; i < kTimedWrites; ++i) ASSERT_TRUE(writer.write(i % 2).ok()) << writer.name;
  const auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(
      (std::chrono::steady_clock::now() - started) / kTimedWrites);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, 4 * cycle.count() + 200);

  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        if (!writer.write(i % 2).ok()) ::_exit(2);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status))
        << writer.name << ": the writer failed before its kill, round " << round;
    const Result<int> version = writer.readBack();
    ASSERT_TRUE(version.ok()) << writer.name << ", round " << round << ": " << version.error();
  }
  // The program itself still writes over whatever the kills left behind.
  ASSERT_TRUE(writer.write(0).ok());
  EXPECT_EQ(writer.readBack().valueOr(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, KilledWriterTest,
                         ::testing::Values("DeviceDirectory", "RuntimeRecord", "ServicePassword",
                                           "IdentityValue"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace parlune
