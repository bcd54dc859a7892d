#pragma once
// G.711 mu-law (PCMU) at 8 kHz from the capture device's own samples. The rate is brought
// down by an integer ratio, taking the first frame of each group and the mean of its
// channels, with no filter: cheap enough to run on every 10 ms packet of the capture task.

#include <cstdint>
#include <span>
#include <vector>

namespace parlune {

// The G.711 mu-law encoder in its usual 16-bit form (bias 0x84, magnitude limit 32635).
std::uint8_t LinearToMuLaw(std::int16_t sample);

// Interleaved samples of `channels` channels at `sampleRate` Hz to PCMU bytes: ratio
// k = sampleRate / 8000 (at least 1), one output byte per k frames, made from the first
// frame of the group. Fewer than k trailing frames give nothing.
std::vector<std::uint8_t> downsampleFloat32ToPCMU8k(std::span<const float> samples, int channels,
                                                    int sampleRate);
std::vector<std::uint8_t> downsampleInt16ToPCMU8k(std::span<const std::int16_t> samples,
                                                  int channels, int sampleRate);

// One captured packet (raw bytes as the device delivered them) to PCMU: 32 bits per sample
// means float32, 16 means signed 16-bit, any other width gives no output.
std::vector<std::uint8_t> processAudioSamples(std::span<const std::uint8_t> data, int channels,
                                              int sampleRate, int bitsPerSample);

}  // namespace parlune
