#pragma once
// Frames straight onto a data channel: a frame-start text header, then the bytes in
// binary chunks; back-pressure skips whole frames, and the adaptive rule lowers the frame
// rate and quality as the channel's send buffer grows. Also the one-second statistics.

#include <atomic>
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

// Sends one frame: skipped (no error) while the buffered amount is above 32 KiB for target
// heights 1..360 or 128 KiB otherwise; else the next id, the header
// "<FRAME_START_PREFIX><id>:<size>:<chunks>" and the chunks of MAX_FRAME_CHUNK_BYTES. The
// first failed send ends the call and is returned.
Status sendFrameOnDataChannel(DataChannel& channel, std::string_view frame,
                              std::atomic<std::uint32_t>& frameId, int targetHeight);

// The frame rate and quality for a send buffer holding `buffered` bytes.
ScreenConfig adaptiveScreenConfig(std::uint64_t buffered, const ScreenConfig& stored);

// The service peer's frame sender: sendFrameOnDataChannel at the application's target
// height, counted in the statistics when it did not fail (a skipped frame counts), then
// the adaptive rule applied to the stored configuration.
Status sendFrameWithAdaptation(App& app, DataChannel& channel, std::string_view frame,
                               std::atomic<std::uint32_t>& frameId);

// Every second: while a window context exists and sessionAlive() holds (the service peer
// and its peer connection exist), swaps both statistics counters with 0 and emits
// "screen:stats" {"fps": frames, "kb": bytes / 1024}; otherwise it stops for good. The
// ticker also stops when the returned thread is destroyed.
std::jthread startStatsTicker(App& app, std::function<bool()> sessionAlive);

}  // namespace parlune
