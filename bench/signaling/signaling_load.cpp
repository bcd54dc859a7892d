// Load generator for a signaling relay (parlune-server or the Node baseline): opens N
// WebSocket clients on loopback, holds them, then relays ICE-candidate-sized messages
// between pairs of them, and prints what it measured:
//   - connections held, and the server's resident memory while holding them;
//   - relay latency (p50, p99) at a fixed message rate, with every client still connected;
//   - relay throughput of a closed loop (each pair keeps a window of messages bouncing),
//     with the server's CPU time over the same window.
// Every phase is bounded in time; the program ends by itself.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/asio/write.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::string label = "server";
  unsigned short port = 0;
  int serverPid = 0;
  int clients = 10000;
  int connectConcurrency = 200;
  double rate = 5000;  // messages per second in the latency phase
  double latencySeconds = 5;
  int throughputPairs = 100;
  int window = 16;
  double throughputSeconds = 5;
  // One write per message, as a browser's WebSocket does, instead of one write for all the
  // answers to one read. Costs the generator about as much per message as the server.
  bool writeEach = false;
};

enum class Phase { Connecting, Idle, Latency, Throughput, Done };

struct ServerSample {
  double cpuSeconds = 0;  // user + system
  double rssMB = 0;
  double peakRssMB = 0;
};

ServerSample sampleServer(int pid) {
  ServerSample sample;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) stime = std::stoul(field);
    }
    sample.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) sample.rssMB = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) sample.peakRssMB = std::stod(line.substr(6)) / 1024.0;
  }
  return sample;
}

// This process's own CPU time (user + system), to show whether the generator or the server
// is the one that runs out of CPU.
double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class Load;

// One client, framing its own messages (RFC 6455, client side: masked frames), so
// that every message it has to send after one read goes out in one write and one read takes
// every frame the server has sent: the generator must cost less per message than the servers
// it drives, or it measures itself. Both servers get exactly the same treatment.
struct Client {
  Client(net::io_context& io, Load& load, int index)
      : socket(io), load(load), index(index), maskSeed(static_cast<std::uint32_t>(index) * 2654435761u) {}
  tcp::socket socket;
  std::string upgradeRequest;
  bool upgraded = false;  // the server's 101 answer has been read
  Load& load;
  int index;
  int partner = -1;
  std::string code;
  beast::flat_buffer in;
  std::string pending;  // masked frames not yet handed to a write
  std::deque<std::string> frames;  // the same, one frame each, with --write-each
  std::string out;      // the frames of the write under way
  std::uint32_t maskSeed;
  bool writing = false;
  bool handling = false;  // inside a read's frames: their answers wait for one write
  bool welcomed = false;
  bool failed = false;

  void send(std::string_view message, std::uint8_t opcode = 0x1);
  void flush();
  void read();
  void handleFrames();
};

class Load {
 public:
  Load(net::io_context& io, Options options) : io_(io), options_(std::move(options)) {}

  void connectAll() {
    for (int i = 0; i < options_.clients; ++i) clients_.push_back(std::make_unique<Client>(io_, *this, i));
    for (int i = 0; i < options_.connectConcurrency && i < options_.clients; ++i) connectNext();
  }

  void connectNext() {
    if (nextToConnect_ >= options_.clients) return;
    Client* c = clients_[nextToConnect_++].get();
    c->socket.async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), options_.port), [this, c](beast::error_code ec) {
          if (ec) return connectFailed(c, "connect: " + ec.message());
          beast::error_code ignored;
          c->socket.set_option(tcp::no_delay(true), ignored);
          // No device key: each client gets a fresh code from the welcome, without a challenge.
          c->upgradeRequest = std::string("GET /ws") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
          net::async_write(c->socket, net::buffer(c->upgradeRequest), [this, c](beast::error_code ec2, std::size_t) {
            if (ec2) return connectFailed(c, "upgrade: " + ec2.message());
            c->read();
          });
        });
  }

  void connectFailed(Client* c, const std::string& why) {
    c->failed = true;
    ++failedConnects_;
    if (failedConnects_ <= 3) std::cerr << "client " << c->index << " " << why << "\n";
    connectNext();
  }

  void welcomed(Client* c, const std::string& code) {
    c->code = code;
    c->welcomed = true;
    ++welcomedCount_;
    connectNext();
  }

  void received(Client* c, std::string_view message) {
    const auto at = message.find("\"t\":");
    if (at == std::string_view::npos) return;
    const std::int64_t sent = std::strtoll(message.data() + at + 4, nullptr, 10);
    if (phase_ == Phase::Latency) {
      latenciesNs_.push_back(nowNs() - sent);
    } else if (phase_ == Phase::Throughput) {
      if (measuring_) ++relayed_;
      // Keep the message bouncing inside the pair.
      c->send(message_(clients_[c->partner]->code));
    }
  }

  std::string message_(const std::string& to) const {
    return R"({"type":"ice-candidate","to":")" + to + R"(","payload":{"t":)" + std::to_string(nowNs()) +
           R"(,"candidate":"candidate:842163049 1 udp 1677729535 192.0.2.1 54321 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag abcd network-cost 999","sdpMid":"0","sdpMLineIndex":0}})";
  }

  // Runs the context until the condition holds or the time is up.
  template <class Done>
  void runUntil(Done done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
      if (io_.stopped()) io_.restart();
      io_.run_for(10ms);
    }
  }

  int run() {
    std::printf("== %s ==\n", options_.label.c_str());
    const auto start = Clock::now();
    connectAll();
    runUntil([&] { return welcomedCount_ + failedConnects_ >= options_.clients; }, 120s);
    const double connectSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    runUntil([] { return false; }, 1s);  // let the server settle
    const ServerSample held = sampleServer(options_.serverPid);
    std::printf("connections held: %d of %d (opened in %.1f s), server RSS %.1f MB\n", welcomedCount_,
                options_.clients, connectSeconds, held.rssMB);

    // Pairs: 0-1, 2-3, ... among the connected clients.
    std::vector<Client*> live;
    for (auto& c : clients_) {
      if (c->welcomed) live.push_back(c.get());
    }
    for (std::size_t i = 0; i + 1 < live.size(); i += 2) {
      live[i]->partner = live[i + 1]->index;
      live[i + 1]->partner = live[i]->index;
    }
    const std::size_t pairs = live.size() / 2;
    if (pairs == 0) return 1;

    // Latency at a fixed rate, spread over every pair.
    phase_ = Phase::Latency;
    latenciesNs_.reserve(static_cast<std::size_t>(options_.rate * options_.latencySeconds) + 16);
    const auto latencyStart = Clock::now();
    std::size_t sent = 0;
    std::size_t nextPair = 0;
    const auto total = static_cast<std::size_t>(options_.rate * options_.latencySeconds);
    while (sent < total && Clock::now() - latencyStart < std::chrono::duration<double>(options_.latencySeconds + 5)) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - latencyStart).count();
      const auto due = std::min(total, static_cast<std::size_t>(elapsed * options_.rate));
      for (; sent < due; ++sent) {
        Client* from = live[2 * (nextPair % pairs)];
        Client* to = clients_[from->partner].get();
        // Alternate directions so both ends of each pair send.
        if ((nextPair / pairs) % 2 == 1) std::swap(from, to);
        from->send(message_(to->code));
        ++nextPair;
      }
      if (io_.stopped()) io_.restart();
      io_.run_for(500us);
    }
    runUntil([&] { return latenciesNs_.size() >= sent; }, 5s);
    const double latencyElapsed = std::chrono::duration<double>(Clock::now() - latencyStart).count();
    std::sort(latenciesNs_.begin(), latenciesNs_.end());
    const auto percentile = [&](double p) {
      if (latenciesNs_.empty()) return 0.0;
      const std::size_t i = std::min(latenciesNs_.size() - 1, static_cast<std::size_t>(p * latenciesNs_.size()));
      return static_cast<double>(latenciesNs_[i]) / 1e6;
    };
    const double p50 = percentile(0.50), p99 = percentile(0.99);
    std::printf("latency at %.0f msg/s over %zu pairs: sent %zu, delivered %zu in %.1f s, p50 %.3f ms, p99 %.3f ms\n",
                options_.rate, pairs, sent, latenciesNs_.size(), latencyElapsed, p50, p99);

    // Throughput: a closed loop in the first pairs, each with a window of messages in flight.
    phase_ = Phase::Throughput;
    const std::size_t loopPairs = std::min<std::size_t>(pairs, static_cast<std::size_t>(options_.throughputPairs));
    for (std::size_t p = 0; p < loopPairs; ++p) {
      for (int w = 0; w < options_.window; ++w) live[2 * p]->send(message_(live[2 * p + 1]->code));
    }
    runUntil([] { return false; }, 1s);  // warm up
    const ServerSample before = sampleServer(options_.serverPid);
    const double ownBefore = ownCpuSeconds();
    const auto measureStart = Clock::now();
    measuring_ = true;
    runUntil([] { return false; }, std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(options_.throughputSeconds)));
    measuring_ = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
    const ServerSample after = sampleServer(options_.serverPid);
    const double ownCpu = (ownCpuSeconds() - ownBefore) / seconds;
    phase_ = Phase::Done;
    const double throughput = static_cast<double>(relayed_) / seconds;
    const double cpu = (after.cpuSeconds - before.cpuSeconds) / seconds;
    const double perCpuSecond = cpu > 0 ? throughput / cpu : 0;
    std::printf("throughput over %zu pairs x %d in flight: %.0f msg/s relayed, server CPU %.2f cores, "
                "%.0f msg per server CPU-second; server peak RSS %.1f MB; generator CPU %.2f cores\n",
                loopPairs, options_.window, throughput, cpu, perCpuSecond, after.peakRssMB, ownCpu);
    std::printf("RESULT label=%s held=%d rss_mb=%.1f p50_ms=%.3f p99_ms=%.3f throughput=%.0f cpu=%.2f per_cpu=%.0f "
                "gen_cpu=%.2f\n",
                options_.label.c_str(), welcomedCount_, held.rssMB, p50, p99, throughput, cpu, perCpuSecond, ownCpu);
    std::fflush(stdout);
    for (auto& c : clients_) {
      beast::error_code ignored;
      c->socket.close(ignored);
    }
    return 0;
  }

  const Options& options() const { return options_; }

 private:
  net::io_context& io_;
  Options options_;
  std::vector<std::unique_ptr<Client>> clients_;
  int nextToConnect_ = 0;
  int welcomedCount_ = 0;
  int failedConnects_ = 0;
  Phase phase_ = Phase::Connecting;
  bool measuring_ = false;
  std::uint64_t relayed_ = 0;
  std::vector<std::int64_t> latenciesNs_;
};

void Client::send(std::string_view message, std::uint8_t opcode) {
  if (failed) return;
  pending.push_back(static_cast<char>(0x80 | opcode));
  if (message.size() < 126) {
    pending.push_back(static_cast<char>(0x80 | message.size()));
  } else {
    pending.push_back(static_cast<char>(0x80 | 126));
    pending.push_back(static_cast<char>(message.size() >> 8));
    pending.push_back(static_cast<char>(message.size() & 0xFF));
  }
  // Clients must mask; the key need not be secret here, only differ between frames.
  maskSeed = maskSeed * 1664525u + 1013904223u;
  char key[4];
  std::memcpy(key, &maskSeed, 4);
  pending.append(key, 4);
  const std::size_t at = pending.size();
  pending.append(message);
  for (std::size_t i = 0; i < message.size(); ++i) pending[at + i] = static_cast<char>(pending[at + i] ^ key[i & 3]);
  if (load.options().writeEach) {
    frames.emplace_back(pending);
    pending.clear();
  }
  if (!handling) flush();
}

void Client::flush() {
  if (writing || failed) return;
  if (!frames.empty()) {
    out = std::move(frames.front());
    frames.pop_front();
  } else if (!pending.empty()) {
    out.swap(pending);
    pending.clear();
  } else {
    return;
  }
  writing = true;
  net::async_write(socket, net::buffer(out), [this](beast::error_code ec, std::size_t) {
    writing = false;
    out.clear();
    if (ec) {
      failed = true;
      return;
    }
    flush();
  });
}

void Client::read() {
  socket.async_read_some(in.prepare(16 * 1024), [this](beast::error_code ec, std::size_t n) {
    if (ec) {
      if (!welcomed) load.connectFailed(this, "read: " + ec.message());
      failed = true;
      return;
    }
    in.commit(n);
    handling = true;
    handleFrames();
    handling = false;
    flush();
    if (!failed) read();
  });
}

void Client::handleFrames() {
  for (;;) {
    const auto* data = static_cast<const char*>(in.data().data());
    const std::size_t size = in.size();
    if (!upgraded) {
      const std::string_view head(data, size);
      const auto end = head.find("\r\n\r\n");
      if (end == std::string_view::npos) return;
      if (head.rfind("HTTP/1.1 101", 0) != 0) {
        load.connectFailed(this, "upgrade refused: " + std::string(head.substr(0, head.find('\r'))));
        failed = true;
        return;
      }
      upgraded = true;
      in.consume(end + 4);
      continue;
    }
    if (size < 2) return;
    const auto b0 = static_cast<std::uint8_t>(data[0]);
    std::uint64_t length = static_cast<std::uint8_t>(data[1]) & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (size < 4) return;
      length = (std::uint64_t{static_cast<std::uint8_t>(data[2])} << 8) | static_cast<std::uint8_t>(data[3]);
      header = 4;
    } else if (length == 127) {
      if (size < 10) return;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<std::uint8_t>(data[2 + i]);
      header = 10;
    }
    if (size < header + length) return;
    const std::string_view payload(data + header, static_cast<std::size_t>(length));
    switch (b0 & 0x0F) {
      case 0x1:
        if (!welcomed) {
          const auto at = payload.find("\"id\":\"");
          load.welcomed(this, at == std::string_view::npos ? "" : std::string(payload.substr(at + 6, 8)));
        } else {
          load.received(this, payload);
        }
        break;
      case 0x9:
        send(payload, 0xA);  // pong
        break;
      case 0x8:
        failed = true;
        return;
      default:
        break;
    }
    in.consume(header + static_cast<std::size_t>(length));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--label") options.label = value;
    else if (flag == "--port") options.port = static_cast<unsigned short>(std::stoi(value));
    else if (flag == "--server-pid") options.serverPid = std::stoi(value);
    else if (flag == "--clients") options.clients = std::stoi(value);
    else if (flag == "--rate") options.rate = std::stod(value);
    else if (flag == "--latency-seconds") options.latencySeconds = std::stod(value);
    else if (flag == "--pairs") options.throughputPairs = std::stoi(value);
    else if (flag == "--window") options.window = std::stoi(value);
    else if (flag == "--throughput-seconds") options.throughputSeconds = std::stod(value);
    else if (flag == "--write-each") options.writeEach = value == "1";
    else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (!options.port || !options.serverPid) {
    std::cerr << "usage: signaling_load --port P --server-pid PID [--label L] [--clients N] [--rate R]\n"
                 "  [--latency-seconds S] [--pairs P] [--window W] [--throughput-seconds S] [--write-each 0|1]\n";
    return 2;
  }
  net::io_context io(1);
  Load load(io, options);
  return load.run();
}
