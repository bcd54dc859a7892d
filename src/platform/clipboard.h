#pragma once
// The host's clipboard as plain text (UTF-8). Both calls may come from any thread.

#include <memory>
#include <string>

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
};

// The CLIPBOARD selection of the X display named by $DISPLAY, owned by a window of our
// own on a thread of its own (started at first use).
std::unique_ptr<ClipboardLayer> CreateClipboardLayer();

}  // namespace parlune
