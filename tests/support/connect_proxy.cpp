/*
 * Accepts CONNECT requests on a loopback port and tunnels each accepted one to a fixed target
 * port. One thread accepts connections and starts a further thread for each; that thread reads and
 * records the request head, answers it, and copies bytes until one side closes. Sockets are listed
 * in openFds_ and closed only by the destructor, so it can shut them down to wake blocked threads.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace parlune::testing {
namespace {

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that would end the
    // test program.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors also go to recv, which hands over any remaining bytes first and then
      // ends the relay.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (!writeAll(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy(int targetPort, std::string requiredAuthorization)
    : targetPort_(targetPort), requiredAuthorization_(std::move(requiredAuthorization)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at 0, so the kernel picks one and getsockname reports it.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last because its loop uses the listening socket and the wake pipe at once.
  acceptor_ = std::jthread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  // The acceptor goes first, so that no new tunnel can appear while the existing ones are being
  // joined.
  [[maybe_unused]] auto written = ::write(wakePipe_[1], "x", 1);
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    // This wakes tunnels blocked in recv or poll. The lock is released before joining, since a
    // tunnel may still need it to finish.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : tunnels_) t.join();
  // Closing waits until the threads are gone; otherwise a descriptor number could be reused under
  // a running tunnel.
  for (int fd : openFds_) ::close(fd);
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
}

std::vector<std::string> ConnectProxy::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ConnectProxy::acceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is looked at first, so a pending connection does not delay the end.
    if (fds[1].revents) return;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    openFds_.push_back(client);
    tunnels_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  char c = 0;
  // Reading byte by byte stops exactly at the blank line, so anything the client sends early stays
  // in the socket for the relay.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    if (::recv(client, &c, 1, 0) != 1) return;
    head += c;
  }
  {
    std::lock_guard lock(mu_);
    // Recorded before any check, so refused requests show up in requests() too.
    requests_.push_back(head);
  }
  if (head.rfind("CONNECT ", 0) != 0) {
    writeAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // The line breaks on both sides make the match exact: a required "Basic abc" is not met by
  // "Basic abcd".
  if (!requiredAuthorization_.empty() &&
      head.find("\r\nProxy-Authorization: " + requiredAuthorization_ + "\r\n") ==
          std::string::npos) {
    writeAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const int upstream = connectLoopback(targetPort_);
  if (upstream < 0) {
    writeAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  {
    std::lock_guard lock(mu_);
    openFds_.push_back(upstream);
  }
  if (writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(client, upstream);
  ::shutdown(upstream, SHUT_RDWR);
  ::shutdown(client, SHUT_RDWR);
}

}  // namespace parlune::testing
