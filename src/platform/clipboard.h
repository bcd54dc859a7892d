#pragma once
// The host's clipboard: plain text (UTF-8) or a picture (PNG file bytes), one at a time as
// on every desktop. All calls may come from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

class ClipboardLayer {
 public:
  virtual ~ClipboardLayer() = default;
  // The clipboard's text; empty text (not an error) when the clipboard is empty or holds
  // no text. Bytes that are not valid UTF-8 come back as U+FFFD.
  virtual Result<std::string> getText() = 0;
  // Puts the text on the clipboard; invalid UTF-8 bytes become U+FFFD.
  virtual Status setText(const std::string& text) = 0;
  // The clipboard's picture as PNG file bytes: none (not an error) when the clipboard holds
  // no image/png (text, nothing, another picture format).
  virtual Result<std::optional<std::string>> getPng() = 0;
  // Puts a PNG picture on the clipboard (offered as image/png); the text is then empty.
  virtual Status setPng(const std::string& png) = 0;
};

// Every PNG file starts with these eight bytes.
inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Refuses bytes that cannot be a PNG file before they reach the clipboard: readers that
// trust the image/png label would otherwise be handed something else.
inline Status checkPngSignature(std::string_view bytes) {
  if (!bytes.starts_with(kPngSignature)) return Error("not a PNG picture");
  return Status::success();
}

// The CLIPBOARD selection of the X display named by $DISPLAY, owned by a window of our
// own on a thread of its own (started at first use).
std::unique_ptr<ClipboardLayer> CreateClipboardLayer();

}  // namespace parlune
