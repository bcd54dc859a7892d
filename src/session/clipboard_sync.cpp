#include "session/clipboard_sync.h"

#include <condition_variable>
#include <mutex>

#include "app/app.h"
#include "session/datachannel_protocol.h"

namespace parlune {
namespace {

// One tick: false when the watch should end.
bool checkClipboard(App& app, DataChannel& channel) {
  if (!channel.isOpen()) return false;
  auto text = app.getClipboardText();
  if (!text.ok()) return true;  // held by another program, say: try again next tick
  {
    std::lock_guard lock(app.clipboardMu);
    if (text.value() == app.lastClipboard) return true;
    app.lastClipboard = text.value();
  }
  // A failed send is not retried: the text is remembered and the next copy goes out.
  (void)channel.sendText(clipboardMessage(text.value()));
  return true;
}

}  // namespace

Result<std::string> App::getClipboardText() {
  if (!platform_.clipboard) return Error("clipboard unavailable");
  return platform_.clipboard->getText();
}

Status App::setClipboardText(const std::string& text) {
  if (!platform_.clipboard) return Error("clipboard unavailable");
  return platform_.clipboard->setText(text);
}

std::jthread startClipboardWatch(App& app, std::shared_ptr<DataChannel> channel,
                                 std::chrono::milliseconds interval) {
  return std::jthread([&app, channel = std::move(channel), interval](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mu);
    while (!wakeUp.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested()) {
      if (!checkClipboard(app, *channel)) return;
    }
  });
}

}  // namespace parlune
