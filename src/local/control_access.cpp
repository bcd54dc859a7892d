#include "local/control_access.h"

#include <openssl/crypto.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/file_io.h"

namespace parlune {
namespace {

constexpr std::uint32_t kLoopbackHex = 0x0100007F;  // 127.0.0.1 as the table prints it

struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// "0100007F:1F90" -> 127.0.0.1, port 8080.
std::optional<Endpoint> parseEndpoint(std::string_view text) {
  const auto colon = text.find(':');
  if (colon != 8 || text.size() != 13) return std::nullopt;  // IPv4 entries only
  Endpoint endpoint;
  unsigned port = 0;
  auto a = std::from_chars(text.data(), text.data() + colon, endpoint.address, 16);
  auto p = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port, 16);
  if (a.ec != std::errc() || p.ec != std::errc() || port > 0xFFFF) return std::nullopt;
  endpoint.port = static_cast<std::uint16_t>(port);
  return endpoint;
}

std::optional<uid_t> ownerFromProc(std::uint16_t peerPort, std::uint16_t localPort) {
  auto table = readWholeFile("/proc/net/tcp");
  if (!table.ok()) return std::nullopt;
  return loopbackSocketOwner(table.value(), peerPort, localPort);
}

}  // namespace

std::optional<uid_t> loopbackSocketOwner(std::string_view procNetTcp, std::uint16_t peerPort,
                                         std::uint16_t localPort) {
  std::istringstream lines{std::string(procNetTcp)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string field;
    while (f.size() < 8 && fields >> field) f.push_back(field);
    if (f.size() < 8) continue;
    // The client's end of the connection: local = its port, remote = our server.
    const auto local = parseEndpoint(f[1]);
    const auto remote = parseEndpoint(f[2]);
    if (!local || !remote) continue;
    if (local->address != kLoopbackHex || local->port != peerPort) continue;
    if (remote->address != kLoopbackHex || remote->port != localPort) continue;
    unsigned long uid = 0;
    auto parsed = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (parsed.ec != std::errc()) return std::nullopt;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> activeSessionUser() {
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", nullptr, &uid) < 0) return std::nullopt;
  return uid;
}

ControlAccessPolicy::ControlAccessPolicy(std::uint16_t port, std::string secret)
    : ownUser(::geteuid()), port_(port), secret_(std::move(secret)) {
  socketOwner = [port](std::uint16_t peerPort) { return ownerFromProc(peerPort, port); };
}

bool ControlAccessPolicy::allows(const ControlRequestOrigin& request) const {
  if (request.hasOrigin) return false;
  if (request.host != "127.0.0.1:" + std::to_string(port_)) return false;
  if (!request.secret.empty()) {
    // Constant time: a wrong guess must not tell how much of it was right.
    return request.secret.size() == secret_.size() &&
           CRYPTO_memcmp(request.secret.data(), secret_.data(), secret_.size()) == 0;
  }
  const std::optional<uid_t> owner = socketOwner ? socketOwner(request.peerPort) : std::nullopt;
  if (!owner) return false;
  if (*owner == ownUser || *owner == 0) return true;
  const std::optional<uid_t> sessionUid = sessionUser ? sessionUser() : std::nullopt;
  return sessionUid && *owner == *sessionUid;
}

}  // namespace parlune
