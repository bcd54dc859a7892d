// A frame sent as a frame-start header and binary chunks, read back the way the viewer
// reads it: the header's id, size and chunk count must describe exactly the chunks that
// follow, and the chunks must join to the frame. Chunk size, send-buffer fill, target
// height and the previous frame id come from the input.

#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <charconv>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "fuzz_support.h"
#include "platform/fake/fake_data_channel.h"
#include "screen/chunked_sender.h"

namespace {

// Takes one decimal field off the front of text. Unless it is the last field, it must end at a
// colon, which is removed too: "7:300:2" gives 7 and leaves "300:2". On failure text stays as it
// was.
bool readNumber(std::string_view& text, std::uint64_t& out, bool last) {
  const auto end = last ? text.size() : text.find(':');
  if (end == std::string_view::npos || end == 0) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, out);
  // from_chars stops quietly at the first non-digit, so the pointer check is what rejects a field
  // such as "12x".
  if (ec != std::errc() || ptr != text.data() + end) return false;
  text.remove_prefix(last ? end : end + 1);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  FuzzedDataProvider in(data, size);
  // Copied once, before the first input changes the chunk size, and put back after each send so
  // that inputs stay independent.
  static const Settings defaults = settings();
  mutableSettings().maxFrameChunkBytes = in.ConsumeIntegralInRange<int>(-1, 300);
  const std::uint64_t buffered = in.ConsumeIntegralInRange<std::uint64_t>(0, 200 * 1024);
  const int targetHeight = in.ConsumeIntegralInRange<int>(-1, 2000);
  std::atomic<std::uint32_t> frameId{in.ConsumeIntegralInRange<std::uint32_t>(0, 999'999)};
  const std::uint32_t previous = frameId.load();
  const std::string frame = in.ConsumeRemainingBytesAsString();

  FakeDataChannel channel;
  channel.setBufferedAmount(buffered);
  const auto sent = sendFrameOnDataChannel(channel, frame, frameId, targetHeight);
  fuzz::expect(sent.ok(), "sending to a working channel failed");
  const auto messages = channel.messages();
  mutableSettings() = defaults;

  // Heights 1 to 360 get the smaller limit; zero, negative and larger ones get 128 KiB. With
  // 40,000 bytes buffered, height 360 is held back but 361 is sent. A buffer exactly at the limit
  // still sends.
  const std::uint64_t limit = targetHeight >= 1 && targetHeight <= 360 ? 32 * 1024 : 128 * 1024;
  fuzz::expect((sent.value() == FrameOutcome::heldBack) == (buffered > limit),
               "the outcome does not say whether the frame was held back");
  if (buffered > limit) {
    // A held-back frame leaves no trace: no header goes out and no frame id is used up.
    fuzz::expect(messages.empty() && frameId.load() == previous, "a frame sent over the limit");
    return 0;
  }
  fuzz::expect(!messages.empty() && !messages[0].binary, "no frame-start header");
  std::string_view header = messages[0].data;
  fuzz::expect(header.starts_with("frame-start:"), "header prefix");
  header.remove_prefix(std::string_view("frame-start:").size());
  std::uint64_t id = 0, total = 0, chunks = 0;
  // The calls run left to right, each continuing where the previous one stopped.
  fuzz::expect(readNumber(header, id, false) && readNumber(header, total, false) &&
                   readNumber(header, chunks, true),
               "header does not read as id:size:chunks");
  // The id after kFrameIdModulus - 1 is 0, and the shared counter must hold the id that was sent.
  fuzz::expect(id == (previous + 1) % kFrameIdModulus && id == frameId.load(), "frame id");
  fuzz::expect(total == frame.size(), "header size");
  // An empty frame is a header alone, announcing 0 bytes and 0 chunks.
  fuzz::expect(chunks == messages.size() - 1, "header chunk count");
  std::string joined;
  for (std::size_t i = 1; i < messages.size(); ++i) {
    fuzz::expect(messages[i].binary && !messages[i].data.empty(), "empty or text chunk");
    joined += messages[i].data;
  }
  fuzz::expect(joined == frame, "chunks do not join to the frame");
  return 0;
}
