#pragma once
// Clipboard text between viewer and host. Text from the viewer arrives through
// App::HandleRemoteInput; the watch below sends the host's changes to the viewer.
// lastClipboard (under App::clipboardMu) holds the text last exchanged either way, so
// neither direction sends a text back to where it came from.

#include <chrono>
#include <memory>
#include <thread>

#include "session/data_channel.h"

namespace parlune {

class App;

inline constexpr std::chrono::milliseconds kClipboardWatchInterval{500};

// Checks the host clipboard every interval (the first time one interval after the start)
// and sends a changed text as the clipboard message. Ends at the first tick that finds
// the channel closed, or when the thread is asked to stop.
std::jthread startClipboardWatch(App& app, std::shared_ptr<DataChannel> channel,
                                 std::chrono::milliseconds interval = kClipboardWatchInterval);

}  // namespace parlune
