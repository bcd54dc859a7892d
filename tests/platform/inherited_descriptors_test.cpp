// A program this process starts gets standard input, output and error and nothing else:
// sockets that libraries open without close-on-exec (the signaling connection, the control
// servers) must not reach a browser or a widget, least of all one running as another user.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "local/widget_process.h"
#include "platform/detached_process.h"
#include "platform/run_command.h"
#include "platform/spawned_process.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr int kLeakedSocket = 213;
constexpr int kLeakedFile = 214;

// The descriptors a shell started by one of the starters had, written to a file.
struct Starter {
  const char* name;
  std::function<void(const std::vector<std::string>& argv)> start;
};

class InheritedDescriptors : public ::testing::TestWithParam<Starter> {
 protected:
  void SetUp() override {
    // Opened as a library would: without close-on-exec.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::dup2(sock, kLeakedSocket), kLeakedSocket);
    ::close(sock);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, kLeakedFile), kLeakedFile);
    ::close(file);
  }
  void TearDown() override {
    ::close(kLeakedSocket);
    ::close(kLeakedFile);
  }
  testing::TempDir dir;
};

std::vector<std::string> listingShell(const std::string& listing) {
  // Written aside and renamed: a complete listing appears at once.
  return {
      "/bin/sh", "-c",
      "ls /proc/self/fd > '" + listing + ".part' && mv '" + listing + ".part' '" + listing + "'"};
}

TEST_P(InheritedDescriptors, OnlyTheStandardStreamsReachTheProgram) {
  const std::string listing = dir.file("fds");
  GetParam().start(listingShell(listing));
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(listing); }, 10s))
      << "the shell never wrote its descriptors";
  std::istringstream fds(testing::readFile(listing));
  std::vector<int> inherited;
  for (int fd = 0; fds >> fd;) {
    if (fd > 2) inherited.push_back(fd);
  }
  // ls itself holds one descriptor: the folder it reads.
  EXPECT_LE(inherited.size(), 1u) << testing::readFile(listing);
  for (int fd : inherited) {
    EXPECT_NE(fd, kLeakedSocket) << "the socket reached the program";
    EXPECT_NE(fd, kLeakedFile) << "the file reached the program";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starters, InheritedDescriptors,
    ::testing::Values(Starter{"SpawnedProcess",
                              [](const std::vector<std::string>& argv) {
                                auto child = spawnProcess(argv, {}, "");
                                ASSERT_TRUE(child.ok()) << child.error();
                                EXPECT_EQ((*child)->waitFor(10s), 0);
                              }},
                      Starter{"CommandRun",
                              [](const std::vector<std::string>& argv) {
                                auto run = runCommand(argv, 10s);
                                ASSERT_TRUE(run.ok()) << run.error();
                                EXPECT_EQ(run->exitCode, 0) << run->err;
                              }},
                      Starter{"DetachedProcess",
                              [](const std::vector<std::string>& argv) {
                                DetachedLaunch launch;
                  launch.argv = argv;
                  auto pid = startDetachedProcess(launch);
                                ASSERT_TRUE(pid.ok()) << pid.error();
                              }},
                      Starter{"WidgetChild",
                              [](const std::vector<std::string>& argv) {
                                auto child = ChildProcess::start(
                                    argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                                    "", {});
                                ASSERT_TRUE(child.ok()) << child.error();
                              }}),
    [](const ::testing::TestParamInfo<Starter>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlune
