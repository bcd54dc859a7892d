// Clipboard parts as a peer may send them, fed to the reader one message at a time: it
// must never take more than its limit, and whatever it hands on must be exactly what the
// transfer's header announced (size and digest). The input is also sent through the writer
// and must come back unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "fuzz_support.h"
#include "session/clipboard_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  fuzz::silenceLog();
  FuzzedDataProvider in(data, size);
  const std::size_t limit = in.ConsumeIntegralInRange<std::size_t>(1, 200'000);
  const std::uint32_t id = in.ConsumeIntegralInRange<std::uint32_t>(1, kMaxClipboardTransferId);

  // Hostile messages: whatever the input holds, split at line breaks.
  ClipboardPartReader reader(limit);
  std::vector<std::string> messages;
  while (in.remaining_bytes() > 0 && messages.size() < 64) {
    messages.push_back(in.ConsumeRandomLengthString(80'000));
  }
  std::string lastHeaderDigest;
  for (const std::string& message : messages) {
    const Json part = Json::parse(message, nullptr, false);
    if (part.is_object() && part.contains("sha256") && part["sha256"].is_string()) {
      lastHeaderDigest = part["sha256"].get<std::string>();
    }
    ClipboardPartOutcome outcome = reader.accept(message);
    if (outcome.reply) {
      fuzz::expect(outcome.reply->starts_with(kClipboardRefusedPrefix),
                   "a reply that is no refusal");
      fuzz::expect(
          describeClipboardRefusal(outcome.reply->substr(kClipboardRefusedPrefix.size())).ok(),
          "a refusal the other side cannot read");
    }
    if (outcome.complete) {
      fuzz::expect(outcome.complete->bytes.size() <= limit, "took more than the limit");
      fuzz::expect(clipboardDigest(outcome.complete->bytes) == lastHeaderDigest,
                   "handed on a content that does not match its digest");
    }
  }

  // The messages' bytes as one content through the writer and back.
  std::string bytes;
  for (const std::string& message : messages) bytes += message;
  if (bytes.empty() || bytes.size() > limit) return 0;
  const ClipboardContent content{std::string(kClipboardPngType), bytes};
  ClipboardPartWriter writer(id, content);
  ClipboardPartReader roundTrip(limit);
  std::optional<ClipboardContent> whole;
  while (!writer.done()) {
    const std::string message = writer.next();
    fuzz::expect(message.size() <= 64 * 1024, "a part longer than one data-channel message");
    ClipboardPartOutcome outcome =
        roundTrip.accept(std::string_view(message).substr(kClipboardPartPrefix.size()));
    fuzz::expect(!outcome.reply && outcome.error.empty(), "the reader refused the writer's parts");
    if (outcome.complete) whole = std::move(outcome.complete);
  }
  fuzz::expect(whole && whole->bytes == bytes, "the writer's parts did not join to the content");
  return 0;
}
