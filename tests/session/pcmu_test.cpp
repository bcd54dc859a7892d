#include "session/pcmu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/pulse_server.h"

namespace parlune {
namespace {

struct MuLawCase {
  std::int16_t sample;
  std::uint8_t code;
};

TEST(LinearToMuLaw, KnownCodes) {
  const MuLawCase cases[] = {
      {0, 0xFF},     {1, 0xFF},      {-1, 0x7F},    {1000, 0xCE},   {-1000, 0x4E},
      {32767, 0x80}, {-32768, 0x00}, {32635, 0x80}, {-32635, 0x00}, {127, 0xEF},
      {-127, 0x6F},  {8000, 0xA0},   {-8000, 0x20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinearToMuLaw(c.sample), c.code) << "sample " << c.sample;
  }
}

// Every 16-bit value encodes to a code whose (independently written) decoding lies
// within one quantisation step of it: the segment and mantissa arithmetic is right
// across the whole range, the sign included.
TEST(LinearToMuLaw, EveryValueDecodesWithinOneStep) {
  for (int value = -32768; value <= 32767; ++value) {
    const auto sample = static_cast<std::int16_t>(value);
    const int decoded = testing::muLawToLinear(LinearToMuLaw(sample));
    const int clipped = std::clamp(value, -32635, 32635);
    const int magnitude = std::abs(clipped) + 0x84;
    int exponent = 0;
    while (exponent < 7 && (magnitude >> (exponent + 8)) != 0) ++exponent;
    const int step = 1 << (exponent + 3);
    ASSERT_LE(std::abs(decoded - clipped), step) << "sample " << value;
    if (value != 0) {
      ASSERT_EQ(decoded < 0, value < 0 && decoded != 0) << "sample " << value;
    }
  }
}

std::vector<std::uint8_t> bytesOf(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<std::uint8_t> bytesOf(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(std::int16_t));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// A 10 ms stereo float packet at 48 kHz: 480 frames, k = 6, so 80 bytes, each made of
// frame 6i alone; the frames in between are skipped.
TEST(Downsample, StereoFloatAt48kTakesTheFirstFrameOfEachGroup) {
  std::vector<float> samples(480 * 2, 0.9f);  // skipped frames would raise the level
  for (std::size_t i = 0; i < 80; ++i) {
    samples[i * 12] = 0.5f;
    samples[i * 12 + 1] = 0.3f;
  }
  const auto out = downsampleFloat32ToPCMU8k(samples, 2, 48000);
  ASSERT_EQ(out.size(), 80u);
  for (std::uint8_t code : out) ASSERT_EQ(code, LinearToMuLaw(13106));
  EXPECT_EQ(processAudioSamples(bytesOf(samples), 2, 48000, 32), out);
}

TEST(Downsample, Int16MonoAt16kTakesEverySecondSample) {
  const std::vector<std::int16_t> samples = {100, 30000, -2000, 30000, 5000, 30000, 7};
  const auto out = downsampleInt16ToPCMU8k(samples, 1, 16000);
  const std::vector<std::uint8_t> expected = {LinearToMuLaw(100), LinearToMuLaw(-2000),
                                              LinearToMuLaw(5000)};
  EXPECT_EQ(out, expected);  // the lone last sample is short of a group
  EXPECT_EQ(processAudioSamples(bytesOf(samples), 1, 16000, 16), expected);
}

TEST(Downsample, OneFrameAt8kGivesOneByte) {
  EXPECT_EQ(downsampleInt16ToPCMU8k(std::vector<std::int16_t>{1000}, 1, 8000),
            std::vector<std::uint8_t>{0xCE});
  EXPECT_EQ(downsampleFloat32ToPCMU8k(std::vector<float>{0.25f, 0.25f}, 2, 8000),
            std::vector<std::uint8_t>{LinearToMuLaw(8191)});
}

struct LengthCase {
  const char* name;
  int rate;
  int channels;
  std::size_t frames;
  std::size_t expected;
};

class DownsampleLength : public ::testing::TestWithParam<LengthCase> {};

// m = frames / k with k = rate / 8000 (integer division, at least 1): 44.1 kHz uses k = 5
// and so yields 8,820 bytes a second.
TEST_P(DownsampleLength, IntegerRatio) {
  const LengthCase& c = GetParam();
  const std::vector<float> samples(c.frames * static_cast<std::size_t>(c.channels), 0.1f);
  EXPECT_EQ(downsampleFloat32ToPCMU8k(samples, c.channels, c.rate).size(), c.expected);
  const std::vector<std::int16_t> ints(samples.size(), 100);
  EXPECT_EQ(downsampleInt16ToPCMU8k(ints, c.channels, c.rate).size(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DownsampleLength,
                         ::testing::Values(LengthCase{"Rate48kStereo10ms", 48000, 2, 480, 80},
                                           LengthCase{"Rate44k1Stereo10ms", 44100, 2, 441, 88},
                                           LengthCase{"Rate44k1OneSecond", 44100, 2, 44100, 8820},
                                           LengthCase{"Rate96kSixChannels", 96000, 6, 960, 80},
                                           LengthCase{"Rate4kBelowTargetKeepsEveryFrame", 4000, 1,
                                                      40, 40},
                                           LengthCase{"FewerFramesThanOneGroup", 48000, 2, 5, 0},
                                           LengthCase{"Empty", 48000, 2, 0, 0}),
                         [](const auto& info) { return info.param.name; });

struct FloatCase {
  const char* name;
  float left;
  float right;
  std::int16_t expected;
};

class FloatClamp : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatClamp, MeanScaledTruncatedAndClamped) {
  const FloatCase& c = GetParam();
  const auto out = downsampleFloat32ToPCMU8k(std::vector<float>{c.left, c.right}, 2, 8000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], LinearToMuLaw(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FloatClamp,
    ::testing::Values(
        FloatCase{"AboveOne", 1.5f, 1.5f, 32767}, FloatCase{"BelowMinusOne", -1.5f, -1.5f, -32768},
        FloatCase{"ExactlyOne", 1.0f, 1.0f, 32767},
        FloatCase{"ExactlyMinusOne", -1.0f, -1.0f, -32767},
        FloatCase{"MeanInsideAlthoughOneChannelIsOut", 1.6f, 0.0f, 26213},
        // Truncation toward zero: -0.0155 * 32767 = -507.9 gives -507, not -508.
        FloatCase{"TruncatesTowardZero", -0.0155f, -0.0155f, -507},
        FloatCase{"NotANumberIsSilence", std::numeric_limits<float>::quiet_NaN(), 0.0f, 0},
        FloatCase{"InfinityClamps", std::numeric_limits<float>::infinity(), 0.0f, 32767}),
    [](const auto& info) { return info.param.name; });

// The integer mean truncates toward zero: (-1015 + 0) / 2 is -507; flooring would give
// -508, which falls into the next mu-law step.
TEST(Downsample, Int16MeanTruncatesTowardZero) {
  ASSERT_NE(LinearToMuLaw(-507), LinearToMuLaw(-508));
  EXPECT_EQ(downsampleInt16ToPCMU8k(std::vector<std::int16_t>{-1015, 0}, 2, 8000),
            std::vector<std::uint8_t>{LinearToMuLaw(-507)});
  // No overflow: the sum of full-scale channels is formed in a wider type.
  EXPECT_EQ(downsampleInt16ToPCMU8k(std::vector<std::int16_t>{32767, 32767}, 2, 8000),
            std::vector<std::uint8_t>{LinearToMuLaw(32767)});
  EXPECT_EQ(downsampleInt16ToPCMU8k(std::vector<std::int16_t>{-32768, -32768}, 2, 8000),
            std::vector<std::uint8_t>{LinearToMuLaw(-32768)});
}

TEST(ProcessAudioSamples, OtherWidthsAndBadLayoutsGiveNothing) {
  const std::vector<std::uint8_t> bytes(480 * 2 * 4, 0x11);
  EXPECT_TRUE(processAudioSamples(bytes, 2, 48000, 24).empty());
  EXPECT_TRUE(processAudioSamples(bytes, 2, 48000, 8).empty());
  EXPECT_TRUE(processAudioSamples(bytes, 2, 48000, 0).empty());
  EXPECT_TRUE(processAudioSamples(bytes, 0, 48000, 32).empty());
  EXPECT_TRUE(processAudioSamples({}, 2, 48000, 16).empty());
}

// Capture buffers are plain bytes: a packet at an odd address and with a torn last
// sample is read correctly and the torn sample ignored.
TEST(ProcessAudioSamples, UnalignedBufferAndTornTail) {
  const std::vector<std::int16_t> samples = {1000, 1000, -1000, -1000};
  std::vector<std::uint8_t> storage(1 + samples.size() * 2 + 1);
  std::memcpy(storage.data() + 1, samples.data(), samples.size() * 2);
  const std::span<const std::uint8_t> packet(storage.data() + 1, storage.size() - 1);
  EXPECT_EQ(processAudioSamples(packet, 2, 8000, 16), (std::vector<std::uint8_t>{0xCE, 0x4E}));
}

}  // namespace
}  // namespace parlune
