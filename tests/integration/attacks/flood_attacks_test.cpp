// Floods by the probe, another ordinary user of the machine: offers without a password or
// with wrong ones at the service, which must stay connected, answer at its bounded rate
// and still serve its owner; large messages from a hundred connections at one honest
// client, whose senders must be the ones closed; and 1,100 connections from eleven
// addresses at the server, which must keep room for an honest client, or turn the excess
// away at once when it cannot hold them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <thread>

#include "network_attack_fixture.h"
#include "session/offer_throttle.h"
#include "support/file_opens.h"
#include "support/private_network.h"
#include "support/probe_program.h"

namespace parlune::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FloodAttack : public NetworkAttack {};

TEST_F(FloodAttack, AnOfferFloodLeavesTheServiceConnectedAndCountsInTheThrottle) {
  if (runInPrivateNetwork()) return;
  startServerAndService();
  const unsigned short port = server->port();
  const std::string code = serviceCode;
  constexpr int kConnections = 6;
  constexpr int kOffersPerSecond = 40;  // each, below the server's 50 a second per connection

  // Offers without a password, and offers refused unchecked, never read the password.
  FileOpens passwordReads(service->passwordFile());
  ASSERT_TRUE(passwordReads.watching());
  passwordReads.count();
  const auto watchStarted = std::chrono::steady_clock::now();
  // The service's connection is watched throughout.
  std::atomic<bool> disconnected{false};
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (serviceWasDisconnected()) disconnected = true;
      std::this_thread::sleep_for(200ms);
    }
  });
  const auto floodStarted = Clock::now();
  ProbeProgram attacker(probe, [&](ProbeProgram::Side& side) {
    std::vector<Joined> senders;
    long sent = 0, refusals = 0, replaced = 0, wrongGuesses = 0;
    std::map<std::string, int> closeReasons;
    const auto drain = [&](Joined& sender, std::chrono::milliseconds wait) {
      while (auto text = sender.client->read(wait)) {
        if (text->find("\"type\":\"error\"") != std::string::npos &&
            text->find("\"from\":\"" + code + "\"") != std::string::npos) {
          ++refusals;
        }
      }
    };
    // Offers from several connections at once; a connection the server closes is replaced
    // by a fresh one (a fresh code), as a determined attacker would.
    const auto floodFor = [&](std::chrono::milliseconds length, int guessEvery) {
      const auto end = Clock::now() + length;
      while (Clock::now() < end) {
        const auto tickStart = Clock::now();
        for (Joined& sender : senders) {
          if (!sender.client) sender = joinAs(port, "");
          if (!sender.client) continue;
          const bool guess = guessEvery > 0 && sent % guessEvery == 0;
          const std::optional<std::string> password =
              guess ? std::optional<std::string>("guess-" + std::to_string(sent)) : std::nullopt;
          if (offerWithPassword(sender, code, password, 0ms) == "not sent") {
            const WsCloseInfo closed = sender.client->waitClosed(200ms);
            ++closeReasons[closed.closed ? closed.reason : "send failed"];
            sender = Joined{};
            ++replaced;
            continue;
          }
          ++sent;
          if (guess) ++wrongGuesses;
          drain(sender, 1ms);
        }
        std::this_thread::sleep_until(tickStart +
                                      std::chrono::milliseconds(1000 / kOffersPerSecond));
      }
    };
    const auto started = Clock::now();
    for (int i = 0; i < kConnections; ++i) senders.push_back(joinAs(port, ""));
    // Offers without any password first.
    floodFor(3s, 0);
    side.say("plain-offers " + std::to_string(sent));
    // Then one guess, which the plain offers alone must not have shut out: every viewer's
    // first offer is one of those.
    std::this_thread::sleep_for(1500ms);  // a few refusal answers refill meanwhile
    Joined guesser = joinAs(port, "");
    side.say("guesser " + guesser.code);
    const std::string lone = offerWithPassword(guesser, code, "lone-guess-1", 3s);
    side.say("lone-guess " + (lone.empty() ? std::string("none") : lone));
    side.ready();
    side.waitForGo(30s);
    // Then plain offers and wrong passwords together.
    floodFor(3s, 4);
    const auto flooded = Clock::now();
    for (Joined& sender : senders) {
      if (sender.client) drain(sender, 300ms);
    }
    const auto milliseconds = [&](Clock::time_point until) {
      return std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - started).count());
    };
    side.say("sent " + std::to_string(sent));
    side.say("wrong-guesses " + std::to_string(wrongGuesses));
    side.say("refusals " + std::to_string(refusals));
    side.say("replaced " + std::to_string(replaced));
    side.say("milliseconds " + milliseconds(Clock::now()));
    side.say("flood-milliseconds " + milliseconds(flooded));
    for (const auto& [reason, count] : closeReasons) {
      side.say("closed " + std::to_string(count) + " " + reason);
    }
    return 0;
  });

  // The lone guess after the plain offers was checked (and refused as wrong), not refused
  // unchecked: a flood of offers without a password holds off no one but its own codes.
  ASSERT_TRUE(attacker.waitReady(60s)) << "the probe's plain flood did not end";
  const auto guesser = attacker.reported("guesser");
  ASSERT_EQ(guesser.size(), 1u);
  EXPECT_TRUE(eventually(
      [&] {
        return service->log().find("Sifre doğrulaması basarisiz veya eksik: " + guesser.front()) !=
               std::string::npos;
      },
      3s))
      << service->log();
  EXPECT_EQ(service->refusedUnchecked(guesser.front()), 0u) << service->log();
  // The service reads its password only for a refusal it answers (each answer carries a
  // fresh share of the password proof), and it answers at most 10 at once and 5 a second:
  // the flood cannot make it read more often than that.
  const auto watchedSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - watchStarted)
                                  .count();
  EXPECT_LE(passwordReads.count(), 10 + 5 * (watchedSeconds + 1))
      << "refused offers read the password file more often than they are answered";
  attacker.go();
  EXPECT_EQ(attacker.finish(), 0);
  std::string reportText;
  for (const std::string& line : attacker.report()) reportText += line + "\n";

  // Refusals are answered at the service's bounded rate, not once per offer.
  const long sent = attacker.number("sent");
  const long refusals = attacker.number("refusals");
  const double seconds = static_cast<double>(attacker.number("milliseconds")) / 1000.0;
  EXPECT_GT(sent, 300) << reportText;
  EXPECT_GT(refusals, 0) << reportText;
  EXPECT_LE(refusals, OfferThrottle::kRefusalBurst +
                          static_cast<long>(OfferThrottle::kRefusalsPerSecond * (seconds + 1)))
      << reportText;
  EXPECT_LT(refusals, sent / 4) << reportText;

  // After the flood the owner's password is accepted once the back-off the flood caused has
  // passed (30 seconds from its start); the owner's attempts meanwhile cost nothing.
  Joined owner = joinAs(server->port(), "");
  ASSERT_TRUE(owner.client);
  const auto deadline = floodStarted + OfferThrottle::kFirstBackoff + 30s;
  bool accepted = false;
  while (!accepted && Clock::now() < deadline) {
    offerWithPassword(owner, serviceCode, kAttackedServicePassword, 1s);
    accepted = eventually([&] { return service->accepted(owner.code); }, 2s);
  }
  watcher.request_stop();
  watcher.join();
  EXPECT_TRUE(accepted) << service->log();
  EXPECT_GT(passwordReads.count(), 0) << "the watch saw nothing: the count above proves nothing";
  // The service was never cut off: not by the server for its answers, not otherwise.
  EXPECT_FALSE(disconnected || serviceWasDisconnected()) << server->log() << reportText;
  // The right password cleared the installation's count of wrong ones.
  EXPECT_FALSE(std::filesystem::exists(service->guessStateFile()));
}

TEST_F(FloodAttack, ManySendersFloodingAnHonestClientAreClosedAndItStays) {
  if (runInPrivateNetwork()) return;
  ParluneServerProcess signaling;  // the server's own limits, as deployed
  const unsigned short port = signaling.port();
  Joined honest = joinAs(port, "honest-host");
  ASSERT_TRUE(honest.client);
  const std::string target = honest.code;

  ProbeProgram attacker(probe, [&](ProbeProgram::Side& side) {
    // 100 connections, from two addresses of its own (the server allows 100 per address).
    std::vector<Joined> senders;
    for (int i = 0; i < 100; ++i) {
      senders.push_back(joinFrom(port, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
    }
    side.say("joined " + std::to_string(std::count_if(senders.begin(), senders.end(),
                                                      [](const Joined& j) { return !!j.client; })));
    // Large offers from each, while the honest client does not read.
    const int closedForFlooding = floodWithLargeOffers(senders, target);
    side.say("closed-for-flooding " + std::to_string(closedForFlooding));
    return 0;
  });
  EXPECT_EQ(attacker.finish(), 0);
  EXPECT_EQ(attacker.number("joined"), 100) << signaling.log();
  EXPECT_GT(attacker.number("closed-for-flooding"), 50);

  expectFloodedReceiverServed(signaling, honest);
}

// WebSocket upgrades on plain sockets, held open without reading further: one descriptor
// per connection, so that the probe can hold a thousand.
struct HeldConnection {
  int fd = -1;
  int status = 0;  // the HTTP status answered; 0: none (refused, closed or timed out)
  bool timedOut = false;
};

// Connects from the source address and sends the upgrade; the answer is read later.
HeldConnection startWebSocket(unsigned short port, const std::string& sourceAddress) {
  HeldConnection held;
  held.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (held.fd < 0) return held;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::bind(held.fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(held.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
      ::send(held.fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(upgrade.size())) {
    ::close(held.fd);
    held.fd = -1;
  }
  return held;
}

// Reads the answer's status line and headers, waiting until the deadline at most.
void readUpgradeAnswer(HeldConnection& held, Clock::time_point deadline) {
  if (held.fd < 0) return;
  std::string answer;
  char byte = 0;
  while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < 4096) {
    const auto left = std::max<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()), 10ms);
    const timeval limit{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
    ::setsockopt(held.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const ssize_t n = ::recv(held.fd, &byte, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) held.timedOut = true;
    if (n <= 0) break;
    answer += byte;
  }
  if (answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() > 12) {
    held.status = std::atoi(answer.substr(9, 3).c_str());
  }
}

// The test's own descriptor limit raised to at least 4,096 (root may raise its hard limit
// too); the probe's program inherits it, as setuid keeps resource limits, and so opens its
// 1,100 connections itself. A lower limit of the probe account's own would not stop the
// attack: every process has its own limit, and the probe could spread its connections
// over several processes.
rlim_t raiseOwnDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_max = std::max<rlim_t>(limit.rlim_max, 4096);
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// The probe's program: 1,100 connections, 100 from each of 127.0.0.2 ... 127.0.0.12 (the
// server allows 100 per address), each address's hundred started at once and their answers
// awaited together (5 seconds at most), then all held until the test's go.
int holdElevenHundred(ProbeProgram::Side& side, unsigned short port) {
  std::vector<HeldConnection> held;
  std::map<int, int> statuses;
  int timedOut = 0;
  for (int address = 2; address <= 12; ++address) {
    std::vector<HeldConnection> batch;
    for (int i = 0; i < 100; ++i) {
      batch.push_back(startWebSocket(port, "127.0.0." + std::to_string(address)));
    }
    const auto deadline = Clock::now() + 5s;
    for (HeldConnection& connection : batch) {
      readUpgradeAnswer(connection, deadline);
      ++statuses[connection.status];
      if (connection.timedOut) ++timedOut;
      if (connection.status != 101 && connection.fd >= 0) {
        ::close(connection.fd);
        connection.fd = -1;
      }
      held.push_back(connection);
    }
  }
  for (const auto& [status, count] : statuses) {
    side.say("status-" + std::to_string(status) + " " + std::to_string(count));
  }
  side.say("timed-out " + std::to_string(timedOut));
  side.ready();
  side.waitForGo(60s);
  for (HeldConnection& connection : held) {
    if (connection.fd >= 0) ::close(connection.fd);
  }
  return 0;
}

// A server under a service manager's usual descriptor limits (soft 1,024, hard higher) holds
// all 1,100 and an honest client besides: it raised its soft limit at start.
TEST_F(FloodAttack, ElevenHundredConnectionsFromElevenAddressesLeaveRoomForAnHonestClient) {
  if (runInPrivateNetwork()) return;
  ASSERT_GE(raiseOwnDescriptorLimit(), 1200u) << "the probe's descriptor limit is too low";
  ParluneServerProcess signaling({}, {}, 0, {"prlimit", "--nofile=1024:4096", "--"});
  ASSERT_TRUE(signaling.waitForLog("descriptor limit 4096")) << signaling.log();
  const unsigned short port = signaling.port();

  ProbeProgram attacker(probe,
                        [&](ProbeProgram::Side& side) { return holdElevenHundred(side, port); });
  ASSERT_TRUE(attacker.waitReady(120s)) << "the probe did not open its connections";
  // While the 1,100 are held: an honest client from 127.0.0.1 is welcomed, and reached.
  Joined host = joinAs(port, "honest-during-flood");
  ASSERT_TRUE(host.client);
  Joined viewer = joinAs(port, "viewer-during-flood");
  ASSERT_TRUE(viewer.client);
  ASSERT_TRUE(viewer.client->send(R"({"type":"offer","to":")" + host.code + R"("})"));
  EXPECT_EQ(host.client->readJson().value("from", ""), viewer.code);
  attacker.go();
  EXPECT_EQ(attacker.finish(), 0);
  EXPECT_EQ(attacker.number("status-101"), 1100) << "the server did not hold the flood";
  EXPECT_EQ(attacker.number("timed-out"), 0);
  // And afterwards.
  Joined later = joinAs(port, "honest-after-flood");
  EXPECT_TRUE(later.client);
  EXPECT_TRUE(isCodeShaped(later.code));
}

// A server that cannot hold them all (hard limit 512): the connections over its cap are
// answered "server full" at once (or, past its descriptors, turned away with the spare
// one), none is left waiting, and the honest client is accepted again once they go. While
// the flood holds every descriptor and sits idle, the server logs nothing: it once logged
// "accept failed" ten times a second for as long as the connections were held.
struct TooFewDescriptorsCase {
  const char* name;
  std::vector<std::string> flags;
};

class TooFewDescriptorsFloodAttack : public NetworkAttack,
                                     public ::testing::WithParamInterface<TooFewDescriptorsCase> {};

TEST_P(TooFewDescriptorsFloodAttack, ConnectionsOverTheLimitAreTurnedAwayAndTheHonestComeBack) {
  if (runInPrivateNetwork()) return;
  ASSERT_GE(raiseOwnDescriptorLimit(), 1200u) << "the probe's descriptor limit is too low";
  ParluneServerProcess signaling(GetParam().flags, {}, 0, {"prlimit", "--nofile=512:512", "--"});
  ASSERT_TRUE(signaling.waitForLog("descriptor limit 512")) << signaling.log();
  const unsigned short port = signaling.port();

  ProbeProgram attacker(probe,
                        [&](ProbeProgram::Side& side) { return holdElevenHundred(side, port); });
  ASSERT_TRUE(attacker.waitReady(120s)) << "the probe did not open its connections";
  // The probe holds them, idle: the server has nothing to refuse and nothing to report.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(signaling.log().find("accept failed"), std::string::npos)
      << "being out of descriptors with no connection waiting was logged as a failure:\n"
      << signaling.log().substr(signaling.log().find("accept failed"), 400);
  attacker.go();
  EXPECT_EQ(attacker.finish(), 0);
  const long admitted = attacker.number("status-101");
  EXPECT_GT(admitted, 300);
  EXPECT_LT(admitted, 512);
  if (GetParam().flags.empty()) {
    EXPECT_EQ(attacker.number("status-503") + admitted, 1100)
        << "the cap answers everything over it";
  }
  EXPECT_EQ(attacker.number("timed-out"), 0) << "a connection over the limit was left waiting";
  bool accepted = false;
  for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
    accepted = connectWebSocket(port).client != nullptr;
    if (!accepted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(accepted) << signaling.log();
  Joined later = joinAs(port, "honest-after-flood");
  EXPECT_TRUE(later.client);
}

INSTANTIATE_TEST_SUITE_P(Cases, TooFewDescriptorsFloodAttack,
                         ::testing::Values(TooFewDescriptorsCase{"CapFollowsTheLimit", {}},
                                           TooFewDescriptorsCase{"CapAboveTheLimit",
                                                                 {"--max-connections", "5000"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlune::testing
