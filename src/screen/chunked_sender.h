#pragma once
// Frames straight onto a data channel: a frame-start text header, then the bytes in
// binary chunks; back-pressure skips whole frames, and the adaptive rule lowers the frame
// rate and quality as the channel's send buffer grows. Also the one-second statistics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "screen/screen_config.h"
#include "session/data_channel.h"

namespace parlune {

class App;

// Frame ids count 0 .. 999,999 and wrap; the first frame on a channel has id 1.
constexpr std::uint32_t kFrameIdModulus = 1'000'000;

enum class FrameOutcome { sent, heldBack };

// Sends one frame: held back (no error) while the buffered amount is above 32 KiB for
// target heights 1..360 or 128 KiB otherwise; else the next id, the header
// "<FRAME_START_PREFIX><id>:<size>:<chunks>" and the chunks of MAX_FRAME_CHUNK_BYTES. The
// first failed send ends the call and is returned.
Result<FrameOutcome> sendFrameOnDataChannel(DataChannel& channel, std::string_view frame,
                                            std::atomic<std::uint32_t>& frameId, int targetHeight);

// Frames held back by a full send buffer are normal for a moment. A channel that stops
// draining would freeze the viewer's picture without a word, so a hold-up that lasts is
// logged once, and its end once. One sender thread uses an instance.
class HeldBackFrames {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kReportAfter{3};

  void record(FrameOutcome outcome, std::uint64_t buffered, Clock::time_point now);

 private:
  Clock::time_point since_;  // the first frame held back in the current run
  int count_ = 0;            // frames held back in the current run
  bool reported_ = false;
};

// The frame rate and quality for a send buffer holding `buffered` bytes.
ScreenConfig adaptiveScreenConfig(std::uint64_t buffered, const ScreenConfig& stored);

// The service peer's frame sender: sendFrameOnDataChannel at the application's target
// height, counted in the statistics when it did not fail (a skipped frame counts), then
// the adaptive rule applied to the stored configuration.
Status sendFrameWithAdaptation(App& app, DataChannel& channel, std::string_view frame,
                               std::atomic<std::uint32_t>& frameId, HeldBackFrames& heldBack);

// Every second: while a window context exists and sessionAlive() holds (the service peer
// and its peer connection exist), swaps both statistics counters with 0 and emits
// "screen:stats" {"fps": frames, "kb": bytes / 1024}; otherwise it stops for good. The
// ticker also stops when the returned thread is destroyed.
std::jthread startStatsTicker(App& app, std::function<bool()> sessionAlive);

}  // namespace parlune
