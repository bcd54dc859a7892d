/*
 * Checks the sound path from choosing an endpoint by name, through a capture task running beside
 * the test, to mu-law packets written to a track, and also the bound methods that list devices and
 * store audio settings. The stream tests drive an App whose audio layer, track and interface
 * context are fakes: float packets are pushed in at one end, and samples, emitted events and log
 * text are read at the other. Devices open and close asynchronously, so those outcomes are polled
 * with a time limit, and the App's shared fields are read under app.mu.
 */
#include "session/audio_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "app/app.h"
#include "bridge/bound_methods.h"
#include "core/logging.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_audio_track.h"
#include "session/pcmu.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

// Polls every 2 ms and gives up after the limit, so a broken capture fails the test instead of
// hanging it. The condition runs on the calling thread at least once and must take its own locks;
// the caller must hold none that the capture task needs.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The default input is deliberately the second entry, so a lookup that simply took the first input
// would return mic.usb and fail the fallback cases.
AudioEndpoints sampleEndpoints() {
  AudioEndpoints e;
  e.inputs = {{"mic.usb", "USB Microphone"}, {"mic.builtin", "Built-in Microphone"}};
  e.outputs = {{"speakers.monitor", "Speakers"}, {"hdmi.monitor", "HDMI Output"}};
  e.defaultInputId = "mic.builtin";
  e.defaultOutputId = "speakers.monitor";
  return e;
}

// One lookup: the stored setting text, the direction, and the endpoint id it must resolve to. The
// name becomes part of the test name, so it must be unique in the table and made of letters and
// digits.
struct FindCase {
  const char* name;
  std::string setting;
  bool isInput;
  std::string expectedId;
};

class FindDeviceByName : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindDeviceByName, NameOrDefaultOfTheFlow) {
  const FindCase& c = GetParam();
  auto found = findDeviceByName(sampleEndpoints(), c.setting, c.isInput);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->id, c.expectedId);
}

// The word "Default" matches in any letter case, but device names match exactly: "usb microphone"
// finds nothing and falls back to mic.builtin. The search also stays within one direction, so
// "HDMI Output" asked for as an input gives the default input.
INSTANTIATE_TEST_SUITE_P(
    Table, FindDeviceByName,
    ::testing::Values(FindCase{"EmptyInput", "", true, "mic.builtin"},
                      FindCase{"DefaultInput", "Default", true, "mic.builtin"},
                      FindCase{"DefaultAnyCase", "dEFAULT", true, "mic.builtin"},
                      FindCase{"NamedInput", "USB Microphone", true, "mic.usb"},
                      FindCase{"UnpluggedInputFallsBack", "Headset Microphone", true,
                               "mic.builtin"},
                      FindCase{"NameMatchesExactly", "usb microphone", true, "mic.builtin"},
                      FindCase{"OutputNameNotAmongInputs", "HDMI Output", true, "mic.builtin"},
                      FindCase{"EmptyOutput", "", false, "speakers.monitor"},
                      FindCase{"NamedOutput", "HDMI Output", false, "hdmi.monitor"},
                      FindCase{"UnknownOutputFallsBack", "Gone", false, "speakers.monitor"}),
    [](const auto& info) { return info.param.name; });

// The default is needed only when the setting is empty, says "Default" or names a missing device.
// With no default id, those lookups must fail with a message naming the direction instead of
// returning an empty id.
TEST(FindDeviceByNameErrors, NoDefaultOfTheFlowIsAnError) {
  AudioEndpoints e = sampleEndpoints();
  e.defaultInputId.clear();
  EXPECT_EQ(findDeviceByName(e, "Default", true).error(), "no default audio input device");
  // A named device still works without a default.
  EXPECT_EQ(findDeviceByName(e, "USB Microphone", true)->id, "mic.usb");
  e.defaultOutputId.clear();
  EXPECT_EQ(findDeviceByName(e, "Gone", false).error(), "no default audio output device");
}

TEST(PcmuPacketWriter, WritesWhole20msPacketsOf160Bytes) {
  auto track = std::make_shared<FakeAudioTrack>();
  PcmuPacketWriter writer(track);
  std::vector<std::uint8_t> bytes(300);
  // Values repeat only after 256 bytes, so a byte lost, doubled or moved near the packet boundary
  // changes the comparison below.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  writer.write(std::span(bytes).first(80));
  EXPECT_EQ(track->sampleCount(), 0u);
  writer.write(std::span(bytes).subspan(80, 88));    // 168: one packet, 8 left
  writer.write(std::span(bytes).subspan(168, 132));  // 140: not yet
  ASSERT_EQ(track->sampleCount(), 1u);
  // The 140 waiting bytes and these 20 make exactly 160, so the second packet goes out with
  // nothing left over.
  writer.write(std::span(bytes).first(20));  // 160
  const auto samples = track->samples();
  ASSERT_EQ(samples.size(), 2u);
  for (const auto& sample : samples) {
    EXPECT_EQ(sample.bytes.size(), 160u);
    EXPECT_EQ(sample.duration, 20ms);
  }
  // In order, nothing lost or repeated across the packet boundary.
  EXPECT_EQ(samples[0].bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 160));
  // The second packet starts with the 8 bytes left from the first round (160 to 167), followed by
  // the 132 written next (168 to 299). Its last 20 bytes repeat the start of the buffer and are
  // not compared.
  EXPECT_EQ(std::vector<std::uint8_t>(samples[1].bytes.begin(), samples[1].bytes.begin() + 140),
            std::vector<std::uint8_t>(bytes.begin() + 160, bytes.end()));
}

// Stores the emitted events in order. The mutex is needed because the capture task can emit while
// the test thread reads; events() therefore returns a copy rather than a reference.
class RecordingContext final : public UIContext {
 public:
  void emit(const std::string& event, const Json& arg) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(event, arg);
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The audioActive value of the last "state:update", if any came.
  std::optional<bool> lastAudioActive() const {
    std::lock_guard lock(mu_);
    // Searches from the newest event back, so earlier state updates don't hide the current one. An
    // update without the field counts as false, while no update at all gives nullopt, which equals
    // neither true nor false in the tests' comparisons.
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->first == "state:update") return it->second.value("audioActive", false);
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

// A 10 ms stereo float packet at 48 kHz, every sample at `level`.
std::vector<std::uint8_t> floatPacket(float level) {
  // 480 frames of two channels are 960 floats, or 3840 bytes. After conversion to 8 kHz mono
  // mu-law the same 10 ms are 80 bytes, half of a 160-byte sample.
  std::vector<float> samples(480 * 2, level);
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Sets only the audio layer; the other platform parts keep their defaults.
Platform platformWith(std::shared_ptr<AudioLayer> audio) {
  Platform platform;
  platform.audio = std::move(audio);
  return platform;
}

// Gives each test an App with a track attached, ready to start. The fakes are declared before the
// App and so outlive it, and the destructor stops a stream that a test left running before any
// member goes away.
class AudioStreamTest : public ::testing::Test {
 protected:
  AudioStreamTest() {
    app.setUIContext(context);
    attachTrack();
  }
  ~AudioStreamTest() override { app.stopAudioStream(); }

  void attachTrack() {
    std::lock_guard lock(app.mu);
    // Copies the shared pointer into the callback rather than capturing the fixture, so the
    // callback keeps the track alive by itself.
    app.currentAudioTrack = [track = track] { return track; };
  }
  // The streaming flag, the state shown to the interface and the cancel handle must agree. A
  // half-changed state makes both active() and inactive() false, so neither is simply the opposite
  // of the other.
  bool active() {
    std::lock_guard lock(app.mu);
    return app.audioStreamingActive && app.state.AudioActive && app.audioCancel;
  }
  bool inactive() {
    std::lock_guard lock(app.mu);
    return !app.audioStreamingActive && !app.state.AudioActive && !app.audioCancel;
  }

  std::shared_ptr<FakeAudioLayer> layer = std::make_shared<FakeAudioLayer>(sampleEndpoints());
  std::shared_ptr<FakeAudioTrack> track = std::make_shared<FakeAudioTrack>();
  std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
  App app{LaunchConfig{}, platformWith(layer)};
};

TEST_F(AudioStreamTest, StartCapturesTheOutputAndWritesPcmuPackets) {
  testing::LogCapture log;
  app.startAudioStream();
  // The flags and the event are checked without waiting: they must be set by the time the start
  // call returns, although the device opens later.
  EXPECT_TRUE(active());
  EXPECT_EQ(context->lastAudioActive(), true);
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
  EXPECT_EQ(layer->openedIds(), std::vector<std::string>{"speakers.monitor"});
  // Each packet gives 80 mu-law bytes, so four give 320 bytes, which is exactly two samples.
  for (int i = 0; i < 4; ++i) layer->pushPacket(floatPacket(0.4f));  // 4 x 80 bytes
  ASSERT_TRUE(waitFor([&] { return track->sampleCount() == 2; }));
  for (const auto& sample : track->samples()) {
    EXPECT_EQ(sample.duration, 20ms);
    // A level of 0.4 scales to 0.4 x 32767 = 13106.8, which is cut to 13106 before the mu-law
    // step. Both channels carry the same level, so mixing them to mono leaves it unchanged.
    EXPECT_EQ(sample.bytes, std::vector<std::uint8_t>(160, LinearToMuLaw(13106)));
  }
  app.stopAudioStream();
  EXPECT_TRUE(inactive());
  EXPECT_EQ(context->lastAudioActive(), false);
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 0; }));
  const std::string text = log.text();
  // The two spaces after "device:" surround an empty name: no output was stored, and the log shows
  // the setting as it is, not the device it resolved to.
  EXPECT_NE(text.find("[Audio] Starting audio capture loop on device:  isInput: false\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Audio] Start loopback/input capture: Channels=2, Rate=48000, Bits=32\n"),
            std::string::npos)
      << text;
  // A requested stop is a normal end of the loop and must not be logged as an error.
  EXPECT_EQ(text.find("Capture loop error"), std::string::npos) << text;
}

// One choice of source: the three stored settings, the endpoint that must be opened, and the part
// of the log line that must show the setting used.
struct SourceCase {
  const char* name;
  std::string source;
  std::string input;
  std::string output;
  std::string expectedId;
  std::string expectedLog;
};

// Combines the stream fixture with parameters; WithParamInterface is used because the fixture
// already derives from Test.
class AudioSourceChoice : public AudioStreamTest,
                          public ::testing::WithParamInterface<SourceCase> {};

TEST_P(AudioSourceChoice, SourceSettingPicksTheDevice) {
  const SourceCase& c = GetParam();
  testing::LogCapture log;
  // The settings are saved before the start because the capture picks its device when it begins.
  ASSERT_TRUE(app.SaveAudioSettings(false, c.input, c.output, c.source).ok());
  app.startAudioStream();
  ASSERT_TRUE(waitFor([&] { return layer->openedIds().size() == 1; }));
  EXPECT_EQ(layer->openedIds()[0], c.expectedId);
  ASSERT_TRUE(waitFor([&] { return log.text().find(c.expectedLog) != std::string::npos; }))
      << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioSourceChoice,
    ::testing::Values(SourceCase{"Input", "input", "USB Microphone", "HDMI Output", "mic.usb",
                                 "device: USB Microphone isInput: true"},
                      SourceCase{"Output", "output", "USB Microphone", "HDMI Output",
                                 "hdmi.monitor", "device: HDMI Output isInput: false"},
                      SourceCase{"EmptySourceMeansOutput", "", "USB Microphone", "",
                                 "speakers.monitor", "device:  isInput: false"},
                      SourceCase{"OtherTextMeansOutput", "Input", "USB Microphone", "Speakers",
                                 "speakers.monitor", "device: Speakers isInput: false"},
                      SourceCase{"UnpluggedMicrophoneGivesTheDefault", "input", "Headset", "",
                                 "mic.builtin", "device: Headset isInput: true"}),
    [](const auto& info) { return info.param.name; });

// Covers three separate reasons to refuse a start: a callback that returns a null track, no
// callback at all, and sound disabled in the settings. The track is attached again before the
// third, so that the setting alone must hold it back.
TEST_F(AudioStreamTest, StartDoesNothingWhenNotAllowed) {
  // No track: the session's peer has none (audio was disabled when it answered).
  {
    std::lock_guard lock(app.mu);
    app.currentAudioTrack = [] { return std::shared_ptr<AudioTrackSink>(); };
  }
  app.startAudioStream();
  // No service peer at all.
  {
    std::lock_guard lock(app.mu);
    app.currentAudioTrack = nullptr;
  }
  app.startAudioStream();
  // Disabled in the settings.
  attachTrack();
  ASSERT_TRUE(app.SaveAudioSettings(true, "", "", "output").ok());
  app.startAudioStream();
  EXPECT_TRUE(inactive());
  EXPECT_FALSE(app.isAudioCaptureEnabled());
  // Leaves time for a wrongly started task to open a device; without the pause the check could
  // pass too early.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(layer->openedIds().empty());
}

TEST_F(AudioStreamTest, SecondStartWhileActiveDoesNothing) {
  app.startAudioStream();
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
  // The event count is compared as well as the device count, because a refused start must not tell
  // the interface about a change that never took place.
  const auto events = context->events().size();
  app.startAudioStream();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(layer->openedIds().size(), 1u);
  EXPECT_EQ(context->events().size(), events);
}

TEST_F(AudioStreamTest, ToggleStartsAndStops) {
  app.ToggleAudioStream();
  EXPECT_TRUE(active());
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
  app.ToggleAudioStream();
  EXPECT_TRUE(inactive());
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 0; }));
  app.ToggleAudioStream();
  EXPECT_TRUE(active());
  // openedIds() keeps growing over the layer's life, while openCaptures() counts only those open
  // now, so two ids prove that the third toggle really opened the device again.
  ASSERT_TRUE(waitFor([&] { return layer->openedIds().size() == 2; }));
}

// Selects where the device fails: while it is being opened, or after the capture is running.
struct FailureCase {
  const char* name;
  bool failOnOpen;
};

class AudioCaptureFailure : public AudioStreamTest,
                            public ::testing::WithParamInterface<FailureCase> {};

// A device that cannot be opened, or goes away while captured, ends the task: the error
// is logged, the flags go off and the interface hears of it; a new start works.
TEST_P(AudioCaptureFailure, EndsTheLoopAndANewStartWorks) {
  testing::LogCapture log;
  // The failure must be set before the start, since the open happens in the task and could
  // otherwise succeed first.
  if (GetParam().failOnOpen) layer->failOpen("audio device not found: x");
  app.startAudioStream();
  if (!GetParam().failOnOpen) {
    // The capture has to be open before it is made to fail, or this case would not test the loss
    // of a running device.
    ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
    layer->failCapture("audio device lost: Entity killed");
  }
  // Here the task itself clears the flags, so they are waited for, unlike after a stop call. The
  // event gets its own wait because it may arrive after the flags change.
  ASSERT_TRUE(waitFor([&] { return inactive(); }));
  ASSERT_TRUE(waitFor([&] { return context->lastAudioActive() == false; }));
  const std::string expected =
      GetParam().failOnOpen ? "[Audio] Capture loop error: audio device not found: x\n"
                            : "[Audio] Capture loop error: audio device lost: Entity killed\n";
  EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
  EXPECT_EQ(layer->openCaptures(), 0);

  // An empty message switches the failure off, so the next open succeeds.
  layer->failOpen("");
  app.startAudioStream();
  EXPECT_TRUE(active());
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
  // Two packets of 80 bytes fill one sample, which shows that the new capture really delivers
  // sound to the track.
  layer->pushPacket(floatPacket(0.1f));
  layer->pushPacket(floatPacket(0.1f));
  EXPECT_TRUE(waitFor([&] { return track->sampleCount() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Table, AudioCaptureFailure,
                         ::testing::Values(FailureCase{"OnOpen", true},
                                           FailureCase{"WhileCapturing", false}),
                         [](const auto& info) { return info.param.name; });

// A stopped capture that ends only after a new one has started leaves the new one's flags
// alone: otherwise the interface would show sound off while it plays, and the next start
// would run a second capture beside the first, which nothing could stop any more.
TEST_F(AudioStreamTest, OldCaptureEndingLateLeavesTheNewOneActive) {
  app.startAudioStream();
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
  // Keeps the first capture in its closing step, so that the restart below surely overlaps it.
  layer->holdCloses(true);
  // Released however the test ends, so that no capture task is left waiting.
  std::shared_ptr<void> release(nullptr, [this](void*) { layer->holdCloses(false); });
  app.stopAudioStream();
  app.startAudioStream();
  ASSERT_TRUE(waitFor([&] { return layer->openedIds().size() == 2; }));
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(layer->openCaptures(), 2);  // the first is still closing
  layer->holdCloses(false);
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
  // Gives the first task time to finish its cleanup after its device closed; a wrong reset of the
  // shared flags would then be seen by the next check.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(active());
  EXPECT_EQ(context->lastAudioActive(), true);
  // The toggle must act as a stop. If the old task had cleared the flags, it would open a third
  // device instead, and the count of two below would fail.
  app.ToggleAudioStream();
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 0; }));
  EXPECT_EQ(layer->openedIds().size(), 2u);
}

TEST_F(AudioStreamTest, DisablingInTheSettingsStopsTheCaptureForGood) {
  app.startAudioStream();
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
  ASSERT_TRUE(app.SaveAudioSettings(true, "USB Microphone", "HDMI Output", "input").ok());
  // Saving with sound disabled stops the stream before the call returns; only the closing of the
  // device has to be waited for.
  EXPECT_TRUE(inactive());
  EXPECT_EQ(context->lastAudioActive(), false);
  ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 0; }));
  app.startAudioStream();  // as a later "audio:on" would
  app.ToggleAudioStream();
  EXPECT_TRUE(inactive());
  EXPECT_EQ(layer->openedIds().size(), 1u);
  // The names and the source are stored even though sound is now off, so they are still there when
  // it is enabled again.
  const DeviceDirectory stored = app.devicesCopy();
  EXPECT_TRUE(stored.audioDisabled);
  EXPECT_EQ(stored.audioInputDevice, "USB Microphone");
  EXPECT_EQ(stored.audioOutputDevice, "HDMI Output");
  EXPECT_EQ(stored.audioSource, "input");
}

// The App goes while a capture runs (the end of a test, or of a process): the capture
// task is stopped and joined before the fields it uses are gone.
TEST(AudioStreamLifetime, AppDestroyedWhileCapturing) {
  auto layer = std::make_shared<FakeAudioLayer>(sampleEndpoints());
  auto track = std::make_shared<FakeAudioTrack>();
  {
    App app{LaunchConfig{}, platformWith(layer)};
    app.setUIContext(std::make_shared<RecordingContext>());
    {
      std::lock_guard lock(app.mu);
      app.currentAudioTrack = [track] { return track; };
    }
    app.startAudioStream();
    ASSERT_TRUE(waitFor([&] { return layer->openCaptures() == 1; }));
  }
  // No wait is used here: the destructor must not return until the capture has closed its device.
  EXPECT_EQ(layer->openCaptures(), 0);
}

TEST(AudioStreamWithoutLayer, CaptureFailsAndIsLogged) {
  testing::LogCapture log;
  // With no audio layer the start is still accepted, and the failure appears in the task, as a log
  // line and a cleared flag.
  App app{LaunchConfig{}};
  auto track = std::make_shared<FakeAudioTrack>();
  {
    std::lock_guard lock(app.mu);
    app.currentAudioTrack = [track] { return track; };
  }
  app.startAudioStream();
  ASSERT_TRUE(waitFor([&] {
    return log.text().find("[Audio] Capture loop error: audio is not available on this system") !=
           std::string::npos;
  }));
  ASSERT_TRUE(waitFor([&] { return !app.stateCopy().AudioActive; }));
  EXPECT_EQ(app.GetAudioDevices().error(), "audio is not available on this system");
}

// Calls the App as the interface does, by method name with a JSON array of arguments. The table is
// declared after the App it is built from, so it is destroyed first.
class AudioBoundMethodsTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeAudioLayer> layer = std::make_shared<FakeAudioLayer>(sampleEndpoints());
  App app{LaunchConfig{}, platformWith(layer)};
  BoundMethodTable table = makeBoundMethodTable(app);
};

TEST_F(AudioBoundMethodsTest, DeviceListsStartWithDefault) {
  auto result = table.call("GetAudioDevices", Json::array());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().dump(), R"({"input":["Default","USB Microphone","Built-in Microphone"],)"
                                   R"("output":["Default","Speakers","HDMI Output"]})");
}

TEST_F(AudioBoundMethodsTest, NoInputDeviceGivesDefaultOnly) {
  AudioEndpoints endpoints = sampleEndpoints();
  endpoints.inputs.clear();
  endpoints.defaultInputId.clear();
  layer->setEndpoints(endpoints);
  auto devices = app.GetAudioDevices();
  ASSERT_TRUE(devices.ok());
  EXPECT_EQ(devices->Input, std::vector<std::string>{"Default"});
  // The missing inputs leave the output list whole: "Default" plus the two outputs.
  EXPECT_EQ(devices->Output.size(), 3u);
}

TEST_F(AudioBoundMethodsTest, ListingErrorIsReturned) {
  layer->failListing("audio server unavailable: Connection refused");
  EXPECT_EQ(table.call("GetAudioDevices", Json::array()).error(),
            "audio server unavailable: Connection refused");
}

TEST_F(AudioBoundMethodsTest, SettingsRoundTrip) {
  // Before the first save the names and source are empty strings, not "Default".
  EXPECT_EQ(table.call("GetAudioSettings", Json::array()).value().dump(),
            R"({"disabled":false,"inputDevice":"","outputDevice":"","source":""})");
  // Arguments are matched by position: disabled, input, output, source. The reply names them
  // instead.
  ASSERT_TRUE(
      table.call("SaveAudioSettings", Json::array({false, "USB Microphone", "Speakers", "input"}))
          .ok());
  EXPECT_EQ(table.call("GetAudioSettings", Json::array()).value().dump(),
            R"({"disabled":false,"inputDevice":"USB Microphone","outputDevice":"Speakers",)"
            R"("source":"input"})");
}

TEST_F(AudioBoundMethodsTest, SaveWithBadArgumentsChangesNothing) {
  // One call is an argument short and the other has text where a boolean belongs. Both carry
  // values that differ from the stored ones, so a partly applied save would show in the checks
  // below.
  EXPECT_FALSE(table.call("SaveAudioSettings", Json::array({true, "a", "b"})).ok());
  EXPECT_FALSE(table.call("SaveAudioSettings", Json::array({"yes", "a", "b", "input"})).ok());
  EXPECT_FALSE(app.devicesCopy().audioDisabled);
  EXPECT_EQ(app.devicesCopy().audioInputDevice, "");
}

// The settings stay in memory when the directory file cannot be written, and the write
// error is what the caller gets.
TEST_F(AudioBoundMethodsTest, SaveReturnsTheDirectoryWriteError) {
  testing::TempDir dir;
  testing::writeFile(dir.file("plain-file"), "x");
  {
    std::lock_guard lock(app.mu);
    // The path runs through a plain file as if it were a directory, so the write must fail
    // whatever rights the test runs with.
    app.storePath = dir.file("plain-file") + "/devices.json";
  }
  auto saved = table.call("SaveAudioSettings", Json::array({true, "", "Speakers", "output"}));
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(app.devicesCopy().audioDisabled);
  EXPECT_EQ(app.devicesCopy().audioOutputDevice, "Speakers");
}

TEST_F(AudioBoundMethodsTest, ToggleWithoutSessionDoesNothing) {
  // Having no track to send to is not an error: the call succeeds and opens nothing.
  ASSERT_TRUE(table.call("ToggleAudioStream", Json::array()).ok());
  EXPECT_FALSE(app.stateCopy().AudioActive);
  EXPECT_TRUE(layer->openedIds().empty());
}

}  // namespace
}  // namespace parlune
