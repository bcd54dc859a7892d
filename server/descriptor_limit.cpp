#include "descriptor_limit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace parlune::server {

DescriptorLimit raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  DescriptorLimit result{limit.rlim_cur, limit.rlim_cur};
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) result.now = raised.rlim_cur;
  }
  return result;
}

unsigned connectionLimitFor(unsigned configured, std::uint64_t descriptors, unsigned reserved) {
  if (configured != 0) return configured;
  if (descriptors == RLIM_INFINITY || descriptors > 10000000) return 10000000;
  if (descriptors <= reserved + 1) return 1;
  return static_cast<unsigned>(descriptors - reserved);
}

SpareDescriptor::SpareDescriptor() : fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

SpareDescriptor::~SpareDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

SpareDescriptor::TurnAway SpareDescriptor::turnAwayOne(int listeningSocket) {
  // A spare lost earlier (another thread took the freed descriptor first) is taken again
  // when one is free.
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pollfd waiting{listeningSocket, POLLIN, 0};
  if (::poll(&waiting, 1, 0) == 0) return TurnAway::NoneWaiting;
  if (fd_ < 0) return TurnAway::Failed;
  ::close(fd_);
  fd_ = -1;
  TurnAway outcome = TurnAway::Failed;
  const int connection = ::accept4(listeningSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (connection >= 0) {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 33\r\nConnection: close\r\n\r\nserver full: too many connections";
    // A best effort: the connection is closed whether or not the answer fit.
    [[maybe_unused]] const ssize_t sent =
        ::send(connection, kAnswer.data(), kAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(connection);
    outcome = TurnAway::Done;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    outcome = TurnAway::NoneWaiting;  // it went (the client gave up) between poll and accept
  }
  fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return outcome;
}

}  // namespace parlune::server
