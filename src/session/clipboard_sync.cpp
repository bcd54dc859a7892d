#include "session/clipboard_sync.h"

#include <condition_variable>
#include <mutex>

#include "app/app.h"
#include "core/logging.h"
#include "core/settings.h"
#include "session/clipboard_transfer.h"
#include "session/datachannel_protocol.h"

namespace parlune {
namespace {

// Sends one changed content on this watch's own task, so a large copy holds up nothing but
// the next look at the clipboard: a short text as its single message, anything longer and
// every picture in parts.
void sendClipboardContent(DataChannel& channel, const ClipboardContent& content,
                          std::uint32_t& transferId, std::stop_token stop) {
  Status sent = Status::success();
  // Measured, not built: a text of megabytes is not copied into a message to learn its size.
  const bool fitsOneMessage =
      settings().clipboardPrefix.size() + content.bytes.size() <= kSingleClipboardMessageBytes;
  if (content.type == kClipboardTextType && fitsOneMessage) {
    sent = channel.sendText(clipboardMessage(content.bytes));
  } else if (content.bytes.size() > settings().clipboardMaxBytes) {
    logLine("[Clipboard] Pano icerigi cok buyuk, gonderilmedi:",
            clipboardSizeText(content.bytes.size()), "(sinir",
            clipboardSizeText(settings().clipboardMaxBytes) + ")");
    return;
  } else {
    transferId = transferId % kMaxClipboardTransferId + 1;
    sent = sendClipboardParts(channel, transferId, content, stop);
  }
  // Not retried: the content stays remembered and the next copy goes out.
  if (!sent.ok()) logLine("[Clipboard] Pano gonderilemedi:", sent.error());
}

// One tick: false when the watch should end. A picture is looked for only when the
// clipboard holds no text, as a desktop holds one or the other.
bool checkClipboard(App& app, DataChannel& channel, std::uint32_t& transferId,
                    std::stop_token stop) {
  if (!channel.isOpen()) return false;
  auto text = app.getClipboardText();
  if (!text.ok()) return true;  // held by another program, say: try again next tick
  std::optional<std::string> png;
  if (text->empty()) {
    if (auto picture = app.getClipboardPng(); picture.ok()) png = std::move(picture.value());
  }
  const std::string pngDigest = png ? clipboardDigest(*png) : std::string();
  bool textChanged = false;
  bool pngChanged = false;
  {
    std::lock_guard lock(app.clipboardMu);
    textChanged = text.value() != app.lastClipboard;
    pngChanged = pngDigest != app.lastClipboardPngDigest;
    app.lastClipboard = text.value();
    app.lastClipboardPngDigest = pngDigest;
  }
  if (textChanged) {
    sendClipboardContent(channel, {std::string(kClipboardTextType), std::move(text.value())},
                         transferId, stop);
  }
  if (pngChanged && png) {
    sendClipboardContent(channel, {std::string(kClipboardPngType), std::move(*png)}, transferId,
                         stop);
  }
  return true;
}

}  // namespace

Result<std::string> App::getClipboardText() {
  if (!platform_.clipboard) return Error("clipboard unavailable");
  return platform_.clipboard->getText();
}

Result<std::optional<std::string>> App::getClipboardPng() {
  if (!platform_.clipboard) return Error("clipboard unavailable");
  return platform_.clipboard->getPng();
}

Status App::setClipboardText(const std::string& text) {
  if (!platform_.clipboard) return Error("clipboard unavailable");
  return platform_.clipboard->setText(text);
}

Status App::takeViewerClipboard(const ClipboardContent& content) {
  if (!platform_.clipboard) return Error("clipboard unavailable");
  const bool isPng = content.type == kClipboardPngType;
  if (!isPng && content.type != kClipboardTextType) {
    return Error("clipboard content of type " + content.type + " is not supported");
  }
  // Remembered first, so the clipboard watch never sends this content back to the viewer.
  {
    std::lock_guard lock(clipboardMu);
    lastClipboard = isPng ? std::string() : content.bytes;
    lastClipboardPngDigest = isPng ? clipboardDigest(content.bytes) : std::string();
  }
  return isPng ? platform_.clipboard->setPng(content.bytes)
               : platform_.clipboard->setText(content.bytes);
}

std::jthread startClipboardWatch(App& app, std::shared_ptr<DataChannel> channel,
                                 std::chrono::milliseconds interval) {
  return std::jthread([&app, channel = std::move(channel), interval](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mu);
    std::uint32_t transferId = 0;
    while (!wakeUp.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested()) {
      if (!checkClipboard(app, *channel, transferId, stop)) return;
    }
  });
}

}  // namespace parlune
