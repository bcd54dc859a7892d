// Host sound: CPU per second of captured 48 kHz stereo float audio, and the delay from a
// tone entering the sink to the first 20 ms PCMU packet that carries it. Each figure is
// printed beside a baseline measured in the same run:
//   - CPU: the capture alone (the audio layer's packets, nothing done with them), and the
//     conversion and packetising alone on synthetic packets;
//   - delay: the audio layer's raw 10 ms packets, before conversion and packetising.
// The capture runs against a private PulseAudio server (null sink, float32le 48 kHz
// stereo), so the figures include the real client library and server round trips.

#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/audio.h"
#include "session/audio_api.h"
#include "session/pcmu.h"
#include "support/pulse_server.h"

namespace parlune {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kPcmuPerSecond = 8000;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// utime + stime of a process, in seconds.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One server for the whole run, with the null sink "speakers" as the default output.
testing::PulseServer& server() {
  static testing::PulseServer* pulse = [] {
    auto* created = new testing::PulseServer();
    for (const auto& [name, value] : created->clientEnv()) ::setenv(name.c_str(), value.c_str(), 1);
    created->addNullSink("speakers", "Bench Speakers", "float32le", kRate, kChannels);
    created->pactl({"set-default-sink", "speakers"});
    std::atexit([] { delete pulse; });
    return created;
  }();
  return *pulse;
}

// Plays into the sink through a small playback buffer, paced by the server: silence, or
// a 1 kHz tone at half of full scale.
class Player {
 public:
  Player() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackBufferMs * 1000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "parlune-bench", PA_STREAM_PLAYBACK, "speakers", "tone", &spec,
                            nullptr, &attr, &error);
    if (!stream_) throw std::runtime_error(std::string("playback: ") + pa_strerror(error));
  }
  ~Player() {
    if (stream_) pa_simple_free(stream_);
  }
  void silence(std::chrono::milliseconds length) { write(length, 0); }
  void tone(std::chrono::milliseconds length) { write(length, 0.5); }

  static constexpr int kPlaybackBufferMs = 10;

 private:
  void write(std::chrono::milliseconds length, double amplitude) {
    constexpr int kBlockFrames = kRate / 100;
    std::vector<float> block(kBlockFrames * kChannels);
    for (long b = 0; b < length.count() / 10; ++b) {
      for (int i = 0; i < kBlockFrames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000 * phase_++ / kRate));
        for (int c = 0; c < kChannels; ++c) block[i * kChannels + c] = v;
      }
      int error = 0;
      pa_simple_write(stream_, block.data(), block.size() * sizeof(float), &error);
    }
  }
  pa_simple* stream_ = nullptr;
  long phase_ = 0;
};

// What the capture has produced: byte count, and the time of the first loud packet after
// arm().
class Detector {
 public:
  void arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
    seen_.reset();
  }
  void packet(std::span<const std::uint8_t> pcmu) {
    bytes_ += pcmu.size();
    int peak = 0;
    for (std::uint8_t code : pcmu) peak = std::max(peak, std::abs(testing::muLawToLinear(code)));
    std::lock_guard lock(mu_);
    if (armed_ && !seen_ && peak > 4000) seen_ = Clock::now();
  }
  std::optional<Clock::time_point> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::atomic<std::size_t> bytes_{0};

 private:
  std::mutex mu_;
  bool armed_ = false;                     // guarded by mu_
  std::optional<Clock::time_point> seen_;  // guarded by mu_
};

class DetectingTrack final : public AudioTrackSink {
 public:
  explicit DetectingTrack(Detector& detector) : detector_(detector) {}
  Status writeSample(std::span<const std::uint8_t> pcmu, std::chrono::microseconds) override {
    detector_.packet(pcmu);
    return Status::success();
  }

 private:
  Detector& detector_;
};

// ---- CPU per second of captured audio ----

void reportCpu(benchmark::State& state, double cpuSeconds, double audioSeconds,
               double serverCpuSeconds) {
  state.counters["audio_s"] = audioSeconds;
  state.counters["cpu_us_per_audio_s"] = cpuSeconds * 1e6 / audioSeconds;
  state.counters["cpu_percent"] = cpuSeconds * 100 / audioSeconds;
  if (serverCpuSeconds >= 0) {
    state.counters["server_cpu_us_per_audio_s"] = serverCpuSeconds * 1e6 / audioSeconds;
  }
}

// The whole path on the capture thread: the audio layer's capture, processAudioSamples and
// the 20 ms packetiser, for 5 seconds of audio.
void BM_CaptureConvertPacketise(benchmark::State& state) {
  testing::PulseServer& pulse = server();
  auto layer = CreateAudioLayer();
  for (auto _ : state) {
    Detector detector;
    auto track = std::make_shared<DetectingTrack>(detector);
    PcmuPacketWriter writer(track);
    std::stop_source stop;
    const std::size_t target = 5 * kPcmuPerSecond;
    // Start-up (connection, the idle null sink's first block) is left out: counting
    // starts with the first packet.
    std::optional<double> cpuStart, serverStart;
    std::size_t counted = 0;
    double cpuEnd = 0, serverEnd = 0;
    Status result = captureAudioLoop(stop.get_token(), layer.get(), "Default", false,
                                     [&](std::span<const std::uint8_t> pcmu) {
                                       if (!cpuStart) {
                                         cpuStart = threadCpuSeconds();
                                         serverStart = processCpuSeconds(pulse.pid());
                                         return;
                                       }
                                       writer.write(pcmu);
                                       counted += pcmu.size();
                                       if (counted >= target) {
                                         cpuEnd = threadCpuSeconds();
                                         serverEnd = processCpuSeconds(pulse.pid());
                                         stop.request_stop();
                                       }
                                     });
    if (!result.ok()) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    reportCpu(state, cpuEnd - *cpuStart, static_cast<double>(counted) / kPcmuPerSecond,
              serverEnd - *serverStart);
  }
}
BENCHMARK(BM_CaptureConvertPacketise)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the audio layer's capture alone, the same 5 seconds, packets dropped.
void BM_CaptureOnlyBaseline(benchmark::State& state) {
  testing::PulseServer& pulse = server();
  auto layer = CreateAudioLayer();
  for (auto _ : state) {
    auto capture = layer->openCapture("speakers.monitor");
    if (!capture.ok()) {
      state.SkipWithError(capture.error().c_str());
      return;
    }
    std::vector<std::uint8_t> packet;
    while (packet.empty()) (void)(*capture)->nextPacket(packet, 10ms, {});
    const double cpuStart = threadCpuSeconds();
    const double serverStart = processCpuSeconds(pulse.pid());
    int packets = 0;
    while (packets < 500) {
      if (!(*capture)->nextPacket(packet, 10ms, {}).ok()) break;
      if (!packet.empty()) ++packets;
    }
    reportCpu(state, threadCpuSeconds() - cpuStart, packets / 100.0,
              processCpuSeconds(pulse.pid()) - serverStart);
  }
}
BENCHMARK(BM_CaptureOnlyBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: conversion and packetising alone, one second (100 packets of 10 ms) of
// synthetic 48 kHz stereo float per iteration.
void BM_ConvertPacketiseOnly(benchmark::State& state) {
  std::vector<float> samples(kRate / 100 * kChannels);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) / 7.0));
  }
  std::vector<std::uint8_t> packet(samples.size() * sizeof(float));
  std::memcpy(packet.data(), samples.data(), packet.size());
  Detector detector;
  PcmuPacketWriter writer(std::make_shared<DetectingTrack>(detector));
  const double cpuStart = threadCpuSeconds();
  double audioSeconds = 0;
  for (auto _ : state) {
    for (int p = 0; p < 100; ++p) {
      writer.write(processAudioSamples(packet, kChannels, kRate, 32));
    }
    audioSeconds += 1;
  }
  reportCpu(state, threadCpuSeconds() - cpuStart, audioSeconds, -1);
}
BENCHMARK(BM_ConvertPacketiseOnly)->Unit(benchmark::kMicrosecond);

// ---- delay from a tone at the sink to its first packet ----

// Plays silence, then a tone, `trials` times; `watch` arms the detector and reports when
// it saw the tone. The tone is written through a 10 ms playback buffer, so up to 10 ms of
// the figure is the player's own queue.
void measureDelays(benchmark::State& state, Detector& detector) {
  Player player;
  player.silence(2500ms);  // past the idle null sink's first long block
  std::vector<double> delays;
  for (int trial = 0; trial < 20; ++trial) {
    player.silence(200ms);
    detector.arm();
    const auto start = Clock::now();
    player.tone(100ms);
    player.silence(300ms);
    if (auto seen = detector.seen()) {
      delays.push_back(std::chrono::duration<double, std::milli>(*seen - start).count());
    }
  }
  if (delays.empty()) {
    state.SkipWithError("the tone never arrived");
    return;
  }
  std::sort(delays.begin(), delays.end());
  state.counters["trials"] = static_cast<double>(delays.size());
  state.counters["delay_ms_min"] = delays.front();
  state.counters["delay_ms_median"] = delays[delays.size() / 2];
  state.counters["delay_ms_max"] = delays.back();
}

void BM_ToneToFirstPcmuPacket(benchmark::State& state) {
  server();
  auto layer = CreateAudioLayer();
  for (auto _ : state) {
    Detector detector;
    auto track = std::make_shared<DetectingTrack>(detector);
    std::jthread capture([&](std::stop_token stop) {
      PcmuPacketWriter writer(track);
      (void)captureAudioLoop(stop, layer.get(), "Default", false,
                             [&](std::span<const std::uint8_t> pcmu) { writer.write(pcmu); });
    });
    measureDelays(state, detector);
  }
}
BENCHMARK(BM_ToneToFirstPcmuPacket)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the audio layer's raw 10 ms packets (no conversion, no 20 ms packetising).
void BM_ToneToFirstRawPacketBaseline(benchmark::State& state) {
  server();
  auto layer = CreateAudioLayer();
  for (auto _ : state) {
    Detector detector;
    std::jthread capture([&](std::stop_token stop) {
      auto opened = layer->openCapture("speakers.monitor");
      if (!opened.ok()) return;
      std::vector<std::uint8_t> packet;
      while (!stop.stop_requested()) {
        if (!(*opened)->nextPacket(packet, 10ms, stop).ok()) return;
        if (packet.empty()) continue;
        // A loud raw sample counts as a loud packet: pass one PCMU byte of it on.
        float peak = 0;
        for (std::size_t i = 0; i + 4 <= packet.size(); i += 4) {
          float v;
          std::memcpy(&v, packet.data() + i, 4);
          peak = std::max(peak, std::abs(v));
        }
        const std::uint8_t code = LinearToMuLaw(static_cast<std::int16_t>(peak * 32767));
        detector.packet(std::span(&code, 1));
      }
    });
    measureDelays(state, detector);
  }
}
BENCHMARK(BM_ToneToFirstRawPacketBaseline)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace parlune
