// A tray ends with the service it serves: the watch tells while a listener is at the
// owner's socket, and calls once after it has gone.

#include "local/owner_presence.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

// A listening Unix-domain socket, as the owner's control server has.
class Listener {
 public:
  explicit Listener(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~Listener() { stop(); }
  void stop() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(SomethingListensAt, OnlyALiveListener) {
  testing::TempDir dir;
  const std::string path = dir.file("control.sock");
  EXPECT_FALSE(somethingListensAt(path)) << "no socket";
  {
    Listener owner(path);
    EXPECT_TRUE(somethingListensAt(path));
  }
  EXPECT_FALSE(somethingListensAt(path)) << "the owner has gone";
  testing::writeFile(dir.file("plain"), "not a socket");
  EXPECT_FALSE(somethingListensAt(dir.file("plain")));
  EXPECT_FALSE(somethingListensAt(""));
}

TEST(OwnerPresenceWatch, CallsOnceAfterTheOwnerHasGone) {
  testing::TempDir dir;
  const std::string path = dir.file("control.sock");
  Listener owner(path);
  std::atomic<int> calls{0};
  OwnerPresenceWatch watch(
      path, [&] { ++calls; }, 20ms, 2);
  // Many looks while the owner listens: no call.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.load(), 0);
  owner.stop();
  EXPECT_TRUE(testing::eventually([&] { return calls.load() > 0; }, 5s, 10ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), 1) << "told once, then the watch stops";
}

TEST(OwnerPresenceWatch, EndsQuietlyWithItsTray) {
  testing::TempDir dir;
  std::atomic<int> calls{0};
  {
    OwnerPresenceWatch watch(
        dir.file("never.sock"), [&] { ++calls; }, 1h, 1);
  }  // the destructor must not wait an hour
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace parlune
