#pragma once
// Clipboard contents too large for one data-channel message (a message may hold at most
// 64 KiB between webrtcbin and a browser), sent as a run of parts on the same channel:
//
//   clipboard-part:{"id":7,"type":"text/plain","size":N,"sha256":"<hex>","offset":O,"data":"<base64>"}
//   clipboard-refused:{"id":7,"reason":"too-large","size":N,"limit":L}   (or "reason":"corrupt")
//
// Every part repeats the transfer's header, so a receiver needs no other state than the
// transfer it is assembling. Parts come in order on the ordered channel; a receiver checks
// the order, the sizes and, at the end, the digest, and hands on only a whole, verified
// content. The receiver's limit is answered once with a refusal, never by silence. Short
// texts keep their single "clipboard:" / input message, so older peers still work.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "session/data_channel.h"

namespace parlune {

inline constexpr std::string_view kClipboardPartPrefix = "clipboard-part:";
inline constexpr std::string_view kClipboardRefusedPrefix = "clipboard-refused:";
inline constexpr std::string_view kClipboardTextType = "text/plain";
inline constexpr std::string_view kClipboardPngType = "image/png";

// Transfer ids run from 1 to this and wrap around.
inline constexpr std::uint32_t kMaxClipboardTransferId = 0x7fffffff;
// Decoded bytes per part: 32 KiB of base64 plus the header stays well under 64 KiB.
inline constexpr std::size_t kClipboardPartBytes = 24 * 1024;
// A text whose single message would be longer than this goes in parts.
inline constexpr std::size_t kSingleClipboardMessageBytes = 60'000;
// The sender hands a part to the channel only while at most this much waits in it, so a
// transfer never fills the buffer that frames are measured against (frames go first).
inline constexpr std::uint64_t kClipboardSendBufferBytes = 64 * 1024;

struct ClipboardContent {
  std::string type;   // kClipboardTextType or kClipboardPngType
  std::string bytes;  // UTF-8 text or PNG file bytes
};

// The part messages of one content, made one at a time.
class ClipboardPartWriter {
 public:
  ClipboardPartWriter(std::uint32_t id, const ClipboardContent& content);
  bool done() const { return offset_ >= content_.bytes.size(); }
  std::string next();

 private:
  std::uint32_t id_;
  const ClipboardContent& content_;
  std::string digestHex_;
  std::size_t offset_ = 0;
};

// What one part did to the transfer being assembled.
struct ClipboardPartOutcome {
  std::optional<ClipboardContent> complete;  // the whole content, its digest checked
  std::optional<std::string> reply;          // a clipboard-refused message for the sender
  std::string error;                         // why a transfer was dropped, for the log
};

// Assembles the parts of one channel. Not thread-safe: a channel's messages are handed in
// one at a time, in arrival order.
class ClipboardPartReader {
 public:
  explicit ClipboardPartReader(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  // `body` is the message without its prefix.
  ClipboardPartOutcome accept(std::string_view body);

 private:
  ClipboardPartOutcome refuse(std::int64_t id, std::string reason, std::string error);

  std::size_t maxBytes_;
  std::int64_t id_ = 0;  // the transfer being assembled; 0: none
  std::string type_;
  std::size_t size_ = 0;
  std::string digestHex_;
  std::string received_;
  std::int64_t refusedId_ = 0;  // a transfer already answered: its later parts are dropped
};

std::string clipboardRefusalMessage(std::int64_t id, std::string_view reason, std::size_t size = 0,
                                    std::size_t limit = 0);
// A refusal from the other side in words for the log; an error when it is unreadable.
Result<std::string> describeClipboardRefusal(std::string_view body);

// The whole content in parts, each sent only while the channel's buffer is below
// kClipboardSendBufferBytes. Fails when the channel closes or a send fails, and stops
// without error when `stop` is requested.
Status sendClipboardParts(DataChannel& channel, std::uint32_t id, const ClipboardContent& content,
                          std::stop_token stop);

// The SHA-256 of a content as the parts name it: 64 lower-case hexadecimal digits.
std::string clipboardDigest(std::string_view bytes);

// Sizes for people: "12,0 MB", "512 KB", "900 bayt".
std::string clipboardSizeText(std::size_t bytes);

}  // namespace parlune
