// The audio layer and the capture loop against a real PulseAudio server: tones played
// into null sinks come out of the loop as PCMU of the right pitch and level.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "core/logging.h"
#include "platform/audio.h"
#include "platform/fake/fake_audio_track.h"
#include "session/audio_api.h"
#include "support/pulse_server.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::PulseServer;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs captureAudioLoop on a thread of its own and keeps what it produced.
class LoopRun {
 public:
  LoopRun(AudioLayer& layer, std::string device, bool isInput) {
    thread_ = std::jthread([this, &layer, device, isInput](std::stop_token stop) {
      Status result =
          captureAudioLoop(stop, &layer, device, isInput, [this](std::span<const std::uint8_t> b) {
            std::lock_guard lock(mu_);
            bytes_.insert(bytes_.end(), b.begin(), b.end());
          });
      std::lock_guard lock(mu_);
      result_ = std::move(result);
      ended_ = true;
    });
  }
  ~LoopRun() { thread_.request_stop(); }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return bytes_.size();
  }
  std::vector<std::uint8_t> bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  Status result() const {
    std::lock_guard lock(mu_);
    return result_;
  }
  // Stops the loop and waits for its end.
  Status stop() {
    thread_.request_stop();
    thread_.join();
    return result();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::uint8_t> bytes_;  // guarded by mu_
  Status result_;                    // guarded by mu_
  bool ended_ = false;               // guarded by mu_
  std::jthread thread_;
};

class PulseAudioTest : public ::testing::Test {
 protected:
  PulseAudioTest()
      : serverEnv("PULSE_SERVER", pulse.address()),
        cookieEnv("PULSE_COOKIE", pulse.clientEnv().at("PULSE_COOKIE")) {}

  std::string toneFile(double frequency, double seconds, double lead = 0) {
    const std::string path =
        dir.file("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
    testing::writeToneWav(path, frequency, seconds, 48000, 2, 0.5, lead);
    return path;
  }

  PulseServer pulse;
  testing::ScopedEnv serverEnv;
  testing::ScopedEnv cookieEnv;
  testing::TempDir dir;
  std::unique_ptr<AudioLayer> layer = CreateAudioLayer();
};

TEST_F(PulseAudioTest, ListsDevicesByTheirDescriptions) {
  pulse.addNullSink("speakers", "Test Speakers", "s16le", 44100, 2);
  pulse.addNullSink("headphones", "Test Headphones", "float32le", 48000, 2);
  pulse.loadModule("module-null-source", "source_name=mic description='Test Microphone'");
  pulse.pactl({"set-default-sink", "headphones"});
  pulse.pactl({"set-default-source", "mic"});

  auto endpoints = layer->endpoints();
  ASSERT_TRUE(endpoints.ok()) << endpoints.error();
  EXPECT_EQ(endpoints->outputs,
            (std::vector<AudioEndpoint>{{"speakers.monitor", "Test Speakers"},
                                        {"headphones.monitor", "Test Headphones"}}));
  // Monitors of the outputs are not inputs.
  EXPECT_EQ(endpoints->inputs, (std::vector<AudioEndpoint>{{"mic", "Test Microphone"}}));
  EXPECT_EQ(endpoints->defaultOutputId, "headphones.monitor");
  EXPECT_EQ(endpoints->defaultInputId, "mic");

  Platform platform;
  platform.audio = std::move(layer);
  App app{LaunchConfig{}, std::move(platform)};
  auto lists = app.GetAudioDevices();
  ASSERT_TRUE(lists.ok()) << lists.error();
  EXPECT_EQ(lists->Input, (std::vector<std::string>{"Default", "Test Microphone"}));
  EXPECT_EQ(lists->Output,
            (std::vector<std::string>{"Default", "Test Speakers", "Test Headphones"}));
}

// Without a microphone the server's default source is an output's monitor; that is not
// offered as an input, and there is no default input to capture.
TEST_F(PulseAudioTest, NoMicrophoneMeansNoInput) {
  pulse.addNullSink("speakers", "Test Speakers", "s16le", 44100, 2);
  auto endpoints = layer->endpoints();
  ASSERT_TRUE(endpoints.ok()) << endpoints.error();
  EXPECT_TRUE(endpoints->inputs.empty());
  EXPECT_EQ(endpoints->defaultInputId, "");
  LoopRun run(*layer, "Default", true);
  ASSERT_TRUE(waitFor([&] { return run.ended(); }));
  EXPECT_EQ(run.result().error(), "no default audio input device");
}

struct ToneCase {
  const char* name;
  const char* format;
  int rate;
  int channels;
  const char* device;  // the setting: "Default" or the sink's description
  int bits;            // what the capture delivers
};

class PulseToneCapture : public PulseAudioTest, public ::testing::WithParamInterface<ToneCase> {};

// A 1 kHz tone at half of full scale played into the sink comes out of its monitor as
// PCMU. Its pitch, read as 8 kHz audio, is 1 kHz scaled by 8000 / (rate / k): exact at
// 48 and 16 kHz, lower at 44.1 kHz, whose 8,820 samples a second go out as 8 kHz. Its
// level is that of the tone (RMS of a sine at half scale, about 11,585).
TEST_P(PulseToneCapture, ToneFromTheMonitorHasItsPitchAndLevel) {
  const ToneCase& c = GetParam();
  testing::LogCapture log;
  pulse.addNullSink("other", "Other Output", "s16le", 48000, 2);
  pulse.addNullSink("speakers", "Test Speakers", c.format, c.rate, c.channels);
  pulse.pactl({"set-default-sink", std::string(c.device) == "Default" ? "speakers" : "other"});
  const std::string tone = toneFile(1000, 1.0);

  LoopRun run(*layer, c.device, false);
  ASSERT_TRUE(waitFor([&] { return run.size() > 0; })) << log.text();  // silence flows
  pulse.play(tone, "speakers");
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(run.stop().ok());

  EXPECT_NE(log.text().find(
                "[Audio] Start loopback/input capture: Channels=" + std::to_string(c.channels) +
                ", Rate=" + std::to_string(c.rate) + ", Bits=" + std::to_string(c.bits) + "\n"),
            std::string::npos)
      << log.text();
  const std::vector<double> decoded = testing::decodeMuLaw(run.bytes());
  const std::vector<double> audible = testing::audiblePart(decoded, 2000);
  const int k = std::max(1, c.rate / 8000);
  const double outputRate = static_cast<double>(c.rate) / k;
  // One second of tone gives about one second of samples at the output rate.
  EXPECT_NEAR(static_cast<double>(audible.size()), outputRate, outputRate * 0.05);
  const double expectedPitch = 1000.0 * 8000.0 / outputRate;
  EXPECT_NEAR(testing::dominantFrequency(audible, 8000), expectedPitch, 3.0);
  EXPECT_NEAR(testing::rmsLevel(audible), 0.5 * 32767 / std::sqrt(2.0), 600);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PulseToneCapture,
    ::testing::Values(ToneCase{"Float48kStereoDefault", "float32le", 48000, 2, "Default", 32},
                      ToneCase{"Float48kStereoByName", "float32le", 48000, 2, "Test Speakers", 32},
                      ToneCase{"Int16At44k1Stereo", "s16le", 44100, 2, "Test Speakers", 16},
                      ToneCase{"Int16At16kMono", "s16le", 16000, 1, "Test Speakers", 16},
                      ToneCase{"Int32IsCapturedAsFloat", "s32le", 48000, 2, "Test Speakers", 32}),
    [](const auto& info) { return info.param.name; });

// The input path: two sine sources (440 and 880 Hz); the default one, a named one, and a
// named one that was unplugged, which falls back to the default.
TEST_F(PulseAudioTest, InputDevicesByNameAndDefault) {
  pulse.loadModule("module-sine-source", "source_name=mic440 rate=48000 frequency=440");
  pulse.loadModule("module-sine-source", "source_name=mic880 rate=48000 frequency=880");
  pulse.pactl({"set-default-source", "mic440"});
  auto endpoints = layer->endpoints();
  ASSERT_TRUE(endpoints.ok()) << endpoints.error();
  ASSERT_EQ(endpoints->inputs.size(), 2u);
  const std::string name880 =
      endpoints->inputs[1].id == "mic880" ? endpoints->inputs[1].name : endpoints->inputs[0].name;
  struct Choice {
    std::string setting;
    double pitch;
  };
  for (const Choice& choice :
       {Choice{"Default", 440}, Choice{name880, 880}, Choice{"Unplugged Headset", 440}}) {
    LoopRun run(*layer, choice.setting, true);
    ASSERT_TRUE(waitFor([&] { return run.size() >= 4000; })) << choice.setting;
    ASSERT_TRUE(run.stop().ok());
    const std::vector<double> decoded = testing::decodeMuLaw(run.bytes());
    EXPECT_NEAR(testing::dominantFrequency(decoded, 8000), choice.pitch, 3.0) << choice.setting;
    EXPECT_GT(testing::rmsLevel(decoded), 1000) << choice.setting;
  }
}

TEST_F(PulseAudioTest, DeviceThatDisappearsEndsTheLoopWithAnError) {
  const int module = pulse.addNullSink("speakers", "Test Speakers", "float32le", 48000, 2);
  LoopRun run(*layer, "Test Speakers", false);
  ASSERT_TRUE(waitFor([&] { return run.size() > 0; }));
  pulse.unloadModule(module);
  ASSERT_TRUE(waitFor([&] { return run.ended(); }));
  EXPECT_EQ(run.result().error().rfind("audio device lost: ", 0), 0u) << run.result().error();
}

TEST_F(PulseAudioTest, ServerThatStopsEndsTheLoopWithAnError) {
  pulse.addNullSink("speakers", "Test Speakers", "float32le", 48000, 2);
  LoopRun run(*layer, "Default", false);
  ASSERT_TRUE(waitFor([&] { return run.size() > 0; }));
  pulse.kill();
  ASSERT_TRUE(waitFor([&] { return run.ended(); }));
  EXPECT_EQ(run.result().error().rfind("audio server connection lost: ", 0), 0u)
      << run.result().error();
  // Nothing to connect to any more: listing fails with the reason.
  auto endpoints = layer->endpoints();
  ASSERT_FALSE(endpoints.ok());
  EXPECT_EQ(endpoints.error().rfind("audio server unavailable: ", 0), 0u) << endpoints.error();
}

TEST_F(PulseAudioTest, StopEndsTheLoopPromptly) {
  pulse.addNullSink("speakers", "Test Speakers", "float32le", 48000, 2);
  LoopRun run(*layer, "Default", false);
  ASSERT_TRUE(waitFor([&] { return run.size() > 0; }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.stop().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

class RecordingContext final : public UIContext {
 public:
  void emit(const std::string& event, const Json& arg) override {
    std::lock_guard lock(mu_);
    if (event == "state:update") audioActive_.push_back(arg.value("audioActive", false));
  }
  std::vector<bool> audioActive() const {
    std::lock_guard lock(mu_);
    return audioActive_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<bool> audioActive_;
};

// The whole host side on a real server: the session's track gets 20 ms PCMU packets of the
// played tone; the sink going away ends the capture with the error logged and the flags
// cleared; once it is back, sound can be switched on again.
TEST_F(PulseAudioTest, AppStreamsToTheTrackAndRecoversAfterTheDeviceWentAway) {
  testing::LogCapture log;
  int module = pulse.addNullSink("speakers", "Test Speakers", "float32le", 48000, 2);
  Platform platform;
  platform.audio = std::move(layer);
  App app{LaunchConfig{}, std::move(platform)};
  auto context = std::make_shared<RecordingContext>();
  app.setUIContext(context);
  auto track = std::make_shared<FakeAudioTrack>();
  {
    std::lock_guard lock(app.mu);
    app.currentAudioTrack = [track] { return track; };
  }
  ASSERT_TRUE(app.SaveAudioSettings(false, "", "Test Speakers", "output").ok());
  app.startAudioStream();
  ASSERT_TRUE(app.stateCopy().AudioActive);
  ASSERT_TRUE(waitFor([&] { return track->sampleCount() > 0; })) << log.text();
  pulse.play(toneFile(1000, 0.5), "speakers");
  std::this_thread::sleep_for(200ms);

  std::vector<std::uint8_t> all;
  for (const auto& sample : track->samples()) {
    ASSERT_EQ(sample.bytes.size(), 160u);
    ASSERT_EQ(sample.duration, 20ms);
    all.insert(all.end(), sample.bytes.begin(), sample.bytes.end());
  }
  const auto audible = testing::audiblePart(testing::decodeMuLaw(all), 2000);
  EXPECT_NEAR(static_cast<double>(audible.size()), 4000, 200);
  EXPECT_NEAR(testing::dominantFrequency(audible, 8000), 1000, 3.0);

  pulse.unloadModule(module);
  ASSERT_TRUE(waitFor([&] { return !app.stateCopy().AudioActive; }));
  ASSERT_TRUE(
      waitFor([&] { return !context->audioActive().empty() && !context->audioActive().back(); }));
  EXPECT_NE(log.text().find("[Audio] Capture loop error: audio device lost: "), std::string::npos)
      << log.text();
  {
    std::lock_guard lock(app.mu);
    EXPECT_FALSE(app.audioStreamingActive);
  }

  module = pulse.addNullSink("speakers", "Test Speakers", "float32le", 48000, 2);
  const std::size_t before = track->sampleCount();
  app.startAudioStream();
  EXPECT_TRUE(app.stateCopy().AudioActive);
  ASSERT_TRUE(waitFor([&] { return track->sampleCount() > before + 10; })) << log.text();
  app.stopAudioStream();
  EXPECT_FALSE(app.stateCopy().AudioActive);
  EXPECT_EQ(context->audioActive(), (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace parlune
