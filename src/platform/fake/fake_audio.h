#pragma once
// Audio double: a scripted device list and captures that deliver the packets a test
// queues, fail when told, and end when stopped (or, while told to hold, when released). Every
// capture of one layer shares the queue, so a test can feed whichever capture is running.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace parlune {

class FakeAudioLayer final : public AudioLayer {
 public:
  explicit FakeAudioLayer(AudioEndpoints endpoints = {}, AudioFormat format = {2, 48000, 32})
      : endpoints_(std::move(endpoints)), format_(format) {}

  // ---- scripting ----
  void setEndpoints(AudioEndpoints endpoints) {
    std::lock_guard lock(mu_);
    endpoints_ = std::move(endpoints);
  }
  void failListing(std::string error) {
    std::lock_guard lock(mu_);
    listingError_ = std::move(error);
  }
  void setFormat(AudioFormat format) {
    std::lock_guard lock(mu_);
    format_ = format;
  }
  void failOpen(std::string error) {
    std::lock_guard lock(mu_);
    openError_ = std::move(error);
  }
  void pushPacket(std::vector<std::uint8_t> packet) {
    {
      std::lock_guard lock(mu_);
      packets_.push_back(std::move(packet));
    }
    changed_.notify_all();
  }
  // The running capture's next read fails with this error (the device went away).
  void failCapture(std::string error) {
    {
      std::lock_guard lock(mu_);
      captureError_ = std::move(error);
    }
    changed_.notify_all();
  }
  // While held, closing a capture waits (a capture slow to end after its stop).
  void holdCloses(bool hold) {
    {
      std::lock_guard lock(mu_);
      holdCloses_ = hold;
    }
    changed_.notify_all();
  }

  // ---- observations ----
  std::vector<std::string> openedIds() const {
    std::lock_guard lock(mu_);
    return openedIds_;
  }
  int openCaptures() const {
    std::lock_guard lock(mu_);
    return openCaptures_;
  }
  int packetsQueued() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(packets_.size());
  }

  // ---- AudioLayer ----
  Result<AudioEndpoints> endpoints() override {
    std::lock_guard lock(mu_);
    if (!listingError_.empty()) return Error(listingError_);
    return endpoints_;
  }

  Result<std::unique_ptr<AudioCapture>> openCapture(const std::string& id) override {
    std::lock_guard lock(mu_);
    openedIds_.push_back(id);
    if (!openError_.empty()) return Error(openError_);
    ++openCaptures_;
    return std::unique_ptr<AudioCapture>(std::make_unique<Capture>(*this, format_));
  }

 private:
  class Capture final : public AudioCapture {
   public:
    Capture(FakeAudioLayer& layer, AudioFormat format) : layer_(layer), format_(format) {}
    ~Capture() override {
      std::unique_lock lock(layer_.mu_);
      layer_.changed_.wait(lock, [this] { return !layer_.holdCloses_; });
      --layer_.openCaptures_;
    }
    AudioFormat format() const override { return format_; }
    Status nextPacket(std::vector<std::uint8_t>& packet, std::chrono::milliseconds wait,
                      std::stop_token stop) override {
      packet.clear();
      // Registered before the lock is taken: an already requested stop runs it at once.
      std::stop_callback wake(stop, [this] {
        std::lock_guard inner(layer_.mu_);
        layer_.changed_.notify_all();
      });
      const auto deadline = std::chrono::steady_clock::now() + wait;
      std::unique_lock lock(layer_.mu_);
      while (true) {
        if (stop.stop_requested()) return Status::success();
        if (!layer_.captureError_.empty()) {
          std::string error = std::move(layer_.captureError_);
          layer_.captureError_.clear();
          return Error(error);
        }
        if (!layer_.packets_.empty()) {
          packet = std::move(layer_.packets_.front());
          layer_.packets_.pop_front();
          return Status::success();
        }
        if (layer_.changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
          return Status::success();
        }
      }
    }

   private:
    FakeAudioLayer& layer_;
    AudioFormat format_;
  };

  mutable std::mutex mu_;
  std::condition_variable changed_;
  AudioEndpoints endpoints_;                       // guarded by mu_
  AudioFormat format_;                             // guarded by mu_
  std::string listingError_;                       // guarded by mu_
  std::string openError_;                          // guarded by mu_
  std::string captureError_;                       // guarded by mu_
  bool holdCloses_ = false;                        // guarded by mu_
  std::deque<std::vector<std::uint8_t>> packets_;  // guarded by mu_
  std::vector<std::string> openedIds_;             // guarded by mu_
  int openCaptures_ = 0;                           // guarded by mu_
};

}  // namespace parlune
