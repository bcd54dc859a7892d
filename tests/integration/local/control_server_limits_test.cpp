// The control server under callers that connect and send nothing, and with the process out
// of descriptors: idle callers are cut off after the request time-out, the connection caps
// hold, and accepting resumes once descriptors are free, so the owner's own request works
// afterwards.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/app.h"
#include "local/control_server.h"
#include "local/owner_link.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server has closed the connection (a read sees its end).
bool closedByServer(int fd) {
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) == 0;
}

class ControlServerUnderLoad : public ::testing::Test {
 protected:
  void start(ControlServerLimits limits) {
    auto started = ControlServer::start(app, folder.file("control.sock"), limits);
    ASSERT_TRUE(started.ok()) << started.error();
    server = started.value();
  }
  bool pingWorks() const {
    auto ping = ownerRequest(server->socketPath(), "GET", "/runtime/ping", "", 2s);
    return ping.ok() && ping->statusCode == 200;
  }

  testing::TempDir folder;
  testing::ScopedEnv appData{"APPDATA", folder.path()};
  App app{LaunchConfig{}};
  std::shared_ptr<ControlServer> server;
};

TEST_F(ControlServerUnderLoad, IdleCallersAreCutOffAndTheOwnersRequestWorksAfterwards) {
  start({std::chrono::milliseconds(300), 8, 2});
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    const int fd = connectTo(server->socketPath());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Beyond the cap they are closed at once; the others when their time is up.
  for (int fd : idle) EXPECT_TRUE(closedByServer(fd));
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(testing::eventually([&] { return pingWorks(); }, 5s));
}

TEST_F(ControlServerUnderLoad, AcceptingResumesAfterRunningOutOfDescriptors) {
  start({});
  testing::LogCapture log;
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  // A small limit is reached quickly; the caller's socket exists before it is reached.
  const int caller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(caller, 0);
  rlimit tight = previous;
  tight.rlim_cur = std::min<rlim_t>(previous.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  for (int fd = ::dup(caller); fd >= 0; fd = ::dup(caller)) filler.push_back(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, server->socketPath().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(caller, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Reading the captured log needs a descriptor too, so it is read only once they are
  // free again: the server's attempt is given time while none is (it looks every 200 ms).
  std::this_thread::sleep_for(2s);
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
  EXPECT_TRUE(log.contains("widget control server cannot accept, retrying:")) << log.text();

  // The caller that waited in the backlog is served, and so is a new one.
  const std::string request = "GET /runtime/ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(::send(caller, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char answer[64] = {};
  timeval wait{5, 0};
  ::setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_GT(::recv(caller, answer, sizeof answer - 1, 0), 0);
  EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 200", 0), 0u) << answer;
  ::close(caller);
  EXPECT_TRUE(pingWorks());
  EXPECT_TRUE(log.contains("widget control server accepts again"));
}

}  // namespace
}  // namespace parlune
