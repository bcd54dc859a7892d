/*
 * Sends encoded frames over a data channel and fits the stream's rate and quality to how fast the
 * channel drains. sendFrameWithAdaptation runs the path of a frame: send or hold back, count it,
 * log a lasting hold-up, then choose the next configuration from the bytes still buffered. The
 * atomic counters it fills in App are read and cleared by the ticker thread.
 */
#include "screen/chunked_sender.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "app/app.h"
#include "core/logging.h"
#include "core/settings.h"

namespace parlune {
namespace {

constexpr int kLowResolutionMaxHeight = 360;
constexpr std::uint64_t kLowResolutionBufferLimit = 32 * 1024;
constexpr std::uint64_t kBufferLimit = 128 * 1024;
constexpr std::size_t kDefaultChunkBytes = 16384;
constexpr int kDefaultFPS = 15;

struct AdaptiveStep {
  std::uint64_t fromBuffered;  // this step applies from this many buffered bytes on
  int fps;
  int quality;
};
// Checked from the fullest buffer down.
constexpr AdaptiveStep kAdaptiveSteps[] = {
    {98'305, 5, 15}, {65'537, 8, 25}, {32'769, 10, 35}, {16'385, 12, 45}};
constexpr int kDrainedQuality = 50;

std::uint32_t nextFrameId(std::atomic<std::uint32_t>& frameId) {
  std::uint32_t current = frameId.load();
  std::uint32_t next = 0;
  // A failed exchange reloads current, so the next id is worked out again from the newest value.
  do {
    next = (current + 1) % kFrameIdModulus;
  } while (!frameId.compare_exchange_weak(current, next));
  return next;
}

}  // namespace

Result<FrameOutcome> sendFrameOnDataChannel(DataChannel& channel, std::string_view frame,
                                            std::atomic<std::uint32_t>& frameId, int targetHeight) {
  const std::uint64_t limit = targetHeight >= 1 && targetHeight <= kLowResolutionMaxHeight
                                  ? kLowResolutionBufferLimit
                                  : kBufferLimit;
  // Tested once, before an id is taken: a held-back frame leaves no gap in the ids, and a frame
  // once begun is not cut short by a full buffer.
  if (channel.bufferedAmount() > limit) return FrameOutcome::heldBack;

  const std::uint32_t id = nextFrameId(frameId);
  const int configured = settings().maxFrameChunkBytes;
  const std::size_t chunk =
      configured > 0 ? static_cast<std::size_t>(configured) : kDefaultChunkBytes;
  // Rounded up: 40,000 bytes in chunks of 16,384 make 3, the last of 7,232. An empty frame makes 0
  // and sends just the header.
  const std::size_t chunks = (frame.size() + chunk - 1) / chunk;
  Status sent = channel.sendText(settings().frameStartPrefix + std::to_string(id) + ":" +
                                 std::to_string(frame.size()) + ":" + std::to_string(chunks));
  if (!sent.ok()) return Error(sent.error());
  for (std::size_t offset = 0; offset < frame.size(); offset += chunk) {
    sent = channel.sendBinary(frame.substr(offset, chunk));
    if (!sent.ok()) return Error(sent.error());
  }
  return FrameOutcome::sent;
}

void HeldBackFrames::record(FrameOutcome outcome, std::uint64_t buffered, Clock::time_point now) {
  if (outcome == FrameOutcome::sent) {
    if (reported_) {
      logf("[Screen] Veri kanali yeniden gonderiyor: %d kare gonderilmedi, %d ms", count_,
           std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count());
    }
    count_ = 0;
    reported_ = false;
    return;
  }
  // The first held-back frame starts the clock; the first one held back 3 s or more later writes
  // the log line. A sent frame ends the run, however short.
  if (count_++ == 0) since_ = now;
  if (!reported_ && now - since_ >= kReportAfter) {
    reported_ = true;
    logf("[Screen] Veri kanali dolu, kareler gonderilmiyor: %d kare, tamponda %d bayt", count_,
         buffered);
  }
}

// 70,000 bytes miss 98,305 but reach 65,537, giving 8 frames a second at quality 25. A step
// ignores the stored values, so a buffer falling from 100,000 to 20,000 bytes moves the rate from
// 5 to 12.
ScreenConfig adaptiveScreenConfig(std::uint64_t buffered, const ScreenConfig& stored) {
  for (const AdaptiveStep& step : kAdaptiveSteps) {
    if (buffered >= step.fromBuffered) return {step.fps, step.quality};
  }
  // Once congestion lowered the frame rate, only an explicit setting raises it again.
  return {stored.FPS > 0 ? stored.FPS : kDefaultFPS, kDrainedQuality};
}

Status sendFrameWithAdaptation(App& app, DataChannel& channel, std::string_view frame,
                               std::atomic<std::uint32_t>& frameId, HeldBackFrames& heldBack) {
  auto result = sendFrameOnDataChannel(channel, frame, frameId, app.GetTargetHeight());
  // Read after the send, so a frame just queued is part of the load. The rule below runs after a
  // failed send too; the error is returned last.
  const std::uint64_t buffered = channel.bufferedAmount();
  if (result.ok()) {
    app.statsFramesSent.fetch_add(1);
    app.statsBytesSent.fetch_add(static_cast<std::uint32_t>(frame.size()));
    heldBack.record(result.value(), buffered, HeldBackFrames::Clock::now());
  }
  const ScreenConfig stored = app.GetScreenConfig();
  const ScreenConfig picked = adaptiveScreenConfig(buffered, stored);
  if (!(picked == stored)) app.SetScreenConfig(picked.FPS, picked.Quality);
  if (!result.ok()) return Error(result.error());
  return Status::success();
}

// The thread keeps a reference to app, so app must outlive it.
std::jthread startStatsTicker(App& app, std::function<bool()> sessionAlive) {
  return std::jthread([&app, sessionAlive = std::move(sessionAlive)](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wake;  // only the stop token wakes it early
    while (true) {
      {
        std::unique_lock lock(mu);
        // The predicate is never true, so a time-out and a stop both return false; the second test
        // tells them apart.
        if (wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; }) ||
            stop.stop_requested()) {
          return;
        }
      }
      if (!app.hasUIContext() || !sessionAlive || !sessionAlive()) return;
      // exchange reads and clears in one step, so a frame counted meanwhile goes into the next
      // second instead of being lost.
      const std::uint32_t frames = app.statsFramesSent.exchange(0);
      const std::uint32_t bytes = app.statsBytesSent.exchange(0);
      app.emit("screen:stats", Json{{"fps", frames}, {"kb", bytes / 1024}});
    }
  });
}

}  // namespace parlune
