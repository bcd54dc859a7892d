/*
 * Keeps written audio samples in memory, in the order they arrive, and hands out copies under the
 * same mutex, so a test can inspect them while another thread is still writing.
 */
#pragma once
// Audio track double: records every sample written to it.

#include <mutex>
#include <vector>

#include "session/audio_types.h"

namespace parlune {

class FakeAudioTrack final : public AudioTrackSink {
 public:
  struct Sample {
    std::vector<std::uint8_t> bytes;
    std::chrono::microseconds duration{0};
  };

  Status writeSample(std::span<const std::uint8_t> pcmu,
                     std::chrono::microseconds duration) override {
    std::lock_guard lock(mu_);
    // The span only borrows the caller's bytes, so they are copied here.
    samples_.push_back({{pcmu.begin(), pcmu.end()}, duration});
    return Status::success();
  }

  std::vector<Sample> samples() const {
    std::lock_guard lock(mu_);
    return samples_;
  }
  std::size_t sampleCount() const {
    std::lock_guard lock(mu_);
    return samples_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Sample> samples_;  // guarded by mu_
};

}  // namespace parlune
