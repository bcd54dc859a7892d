/*
 * Converts interleaved float or 16-bit PCM to mu-law bytes at a nominal 8 kHz. The public
 * functions all lead to one template, which averages the channels of every ratio-th frame and
 * encodes the mean; the frames between are skipped, not filtered. No state passes between calls,
 * so frames left over at the end of a buffer are dropped.
 */
#include "session/pcmu.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace parlune {
namespace {

constexpr int kPcmuRate = 8000;
constexpr int kMuLawBias = 0x84;
constexpr int kMuLawClip = 32635;

// 48000 gives 6. Rates below 8000 give 1, which also keeps the caller from dividing by zero.
int downsampleRatio(int sampleRate) {
  const int ratio = sampleRate / kPcmuRate;
  return ratio < 1 ? 1 : ratio;
}

template <typename T>
T sampleAt(const std::uint8_t* bytes, std::size_t index) {
  T value;
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

// The mean of one frame's channel samples as a 16-bit value: floats are clamped to
// [-1, 1] and scaled by 32767 (truncated), integers divided with truncation.
template <typename T>
std::int16_t meanOfFrame(const std::uint8_t* frame, int channels) {
  if constexpr (std::is_same_v<T, float>) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += sampleAt<float>(frame, c);
    const float mean = sum / static_cast<float>(channels);
    if (mean > 1.0f) return 32767;
    if (mean < -1.0f) return -32768;
    // NaN fails both tests above; converting it to an integer would be undefined.
    if (std::isnan(mean)) return 0;
    return static_cast<std::int16_t>(mean * 32767.0f);
  } else {
    // Summed in 32 bits, since two samples of 32767 already exceed 16. Samples -3 and 0 average to
    // -1.
    std::int32_t sum = 0;
    for (int c = 0; c < channels; ++c) sum += sampleAt<std::int16_t>(frame, c);
    return static_cast<std::int16_t>(sum / channels);
  }
}

// Reads `sampleCount` interleaved samples of type T from `bytes`; no alignment is assumed,
// since capture buffers come as bytes.
template <typename T>
std::vector<std::uint8_t> downsample(const std::uint8_t* bytes, std::size_t sampleCount,
                                     int channels, int sampleRate) {
  std::vector<std::uint8_t> out;
  if (channels <= 0) return out;
  const std::size_t ratio = static_cast<std::size_t>(downsampleRatio(sampleRate));
  const std::size_t frameSamples = static_cast<std::size_t>(channels);
  // Example: 960 stereo samples at 48000 are 480 frames, giving 80 output bytes; for floats the
  // stride is 2 * 6 * 4 = 48 bytes.
  const std::size_t outCount = sampleCount / frameSamples / ratio;
  const std::size_t stride = frameSamples * ratio * sizeof(T);
  out.resize(outCount);
  for (std::size_t i = 0; i < outCount; ++i) {
    out[i] = LinearToMuLaw(meanOfFrame<T>(bytes + i * stride, channels));
  }
  return out;
}

}  // namespace

// Example: 1000 plus the bias is 1132, whose top bit 0x400 gives exponent 3; the mantissa is (1132
// >> 6) & 15 = 1, and the complement of 0x31 is 0xCE. Silence encodes as 0xFF.
std::uint8_t LinearToMuLaw(std::int16_t sample) {
  const int sign = sample < 0 ? 0x80 : 0;
  // Widened to int first, because -32768 has no positive 16-bit counterpart.
  int magnitude = sample < 0 ? -static_cast<int>(sample) : sample;
  // 32635 + 132 = 32767, so the biased magnitude still fits the 15 bits the search below covers.
  if (magnitude > kMuLawClip) magnitude = kMuLawClip;
  magnitude += kMuLawBias;
  int exponent = 7;
  for (int mask = 0x4000; exponent > 0 && (magnitude & mask) == 0; mask >>= 1) --exponent;
  const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::vector<std::uint8_t> downsampleFloat32ToPCMU8k(std::span<const float> samples, int channels,
                                                    int sampleRate) {
  return downsample<float>(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size(),
                           channels, sampleRate);
}

std::vector<std::uint8_t> downsampleInt16ToPCMU8k(std::span<const std::int16_t> samples,
                                                  int channels, int sampleRate) {
  return downsample<std::int16_t>(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                  samples.size(), channels, sampleRate);
}

std::vector<std::uint8_t> processAudioSamples(std::span<const std::uint8_t> data, int channels,
                                              int sampleRate, int bitsPerSample) {
  // The bit depth alone picks the format: 32 is read as float, never as integer. Other depths give
  // an empty result, and trailing bytes short of a whole sample are ignored.
  switch (bitsPerSample) {
    case 32:
      return downsample<float>(data.data(), data.size() / sizeof(float), channels, sampleRate);
    case 16:
      return downsample<std::int16_t>(data.data(), data.size() / sizeof(std::int16_t), channels,
                                      sampleRate);
    default:
      return {};
  }
}

}  // namespace parlune
