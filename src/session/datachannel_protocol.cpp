/*
 * Forms the host's prefixed text messages and routes each message from the viewer to the matching
 * callback in ControlActions. Dispatch tries input first, then clipboard parts and refusals, the
 * numeric commands, audio and the password; the first match ends it, and an unknown message is
 * dropped silently. Answers go back on the same channel, and a failed send is ignored. Nothing is
 * kept here between messages: prefixes come from settings() and transfer state lives in the
 * clipboard reader.
 */
#include "session/datachannel_protocol.h"

#include <limits>

#include "core/logging.h"
#include "core/settings.h"

namespace parlune {

// The replace handler substitutes invalid UTF-8, for example in a display name, where the default
// handler would throw. Indent -1 keeps the JSON on one line.
std::string metaMessage(const Json& displayInfo) {
  return settings().metaPrefix + displayInfo.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string streamStatusMessage(const Json& status) {
  return settings().streamPrefix + status.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string clipboardMessage(std::string_view text) {
  std::string message = settings().clipboardPrefix;
  message.append(text);
  return message;
}

// Example: " -12abc" skips the blank, notes the sign, gathers 12, stops at 'a' and gives -12.
std::optional<int> readLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  // A line break is not taken as space: the number must be on the command's own line.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  // One sign at most is taken, so "+-5" reaches the digit loop at '-' and gives none.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Checked per digit so that a long run of digits cannot overflow the long long. The extra 1
    // lets the magnitude of -2147483648 through; a positive 2147483648 is turned down after the
    // sign is applied.
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  // Digits are counted because a value of 0 alone cannot tell "0" from no number.
  if (digits == 0) return std::nullopt;
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

namespace {

// The numeric commands, tested in this order.
bool dispatchNumeric(std::string_view message, DataChannel& channel,
                     const ControlActions& actions) {
  // The outer optional says whether the command matched, the inner one whether a number was read.
  // "quality:abc" therefore counts as handled but changes nothing.
  const auto argument = [&](std::string_view command) -> std::optional<std::optional<int>> {
    if (!message.starts_with(command)) return std::nullopt;
    return readLeadingInteger(message.substr(command.size()));
  };
  if (auto n = argument(kQualityCommand)) {
    if (*n && actions.setTargetHeight) actions.setTargetHeight(**n);
  } else if (auto n = argument(kFPSCommand)) {
    // The setter takes both values, so the current quality is read back and passed along
    // unchanged.
    if (*n && actions.setScreenConfig && actions.screenConfig) {
      actions.setScreenConfig(**n, actions.screenConfig().Quality);
    }
  } else if (auto n = argument(kBitsCommand)) {
    if (*n && actions.setBitDepth) actions.setBitDepth(**n);
  } else if (auto n = argument(kDisplayCommand)) {
    if (*n && actions.setDisplayIndex) {
      actions.setDisplayIndex(**n);
      // The viewer resizes its canvas to the new display from this answer.
      if (actions.displayInfo) (void)channel.sendText(metaMessage(actions.displayInfo()));
    }
  } else {
    return false;
  }
  return true;
}

void setPassword(std::string_view password, DataChannel& channel, const ControlActions& actions) {
  if (!actions.saveServicePassword) return;
  // An empty password removes it: the service then accepts no unattended offer.
  Status saved = actions.saveServicePassword(std::string(password));
  if (!saved.ok()) {
    logLine("[Service] set password error:", saved.error());
    (void)channel.sendText(std::string(kSetPasswordError));
    return;
  }
  logLine("[Service] password updated remotely via DataChannel");
  (void)channel.sendText(std::string(kSetPasswordOK));
}

void receiveClipboardPart(std::string_view body, DataChannel& channel,
                          const ControlActions& actions) {
  if (!actions.clipboardReader || !actions.receiveClipboard) return;
  ClipboardPartOutcome outcome = actions.clipboardReader->accept(body);
  if (!outcome.error.empty()) logLine("[Clipboard] Pano aktarimi birakildi:", outcome.error);
  // The reply goes out before the content is handed over, so a failure in receiveClipboard reaches
  // only the log, not the viewer.
  if (outcome.reply) (void)channel.sendText(*outcome.reply);
  if (!outcome.complete) return;
  if (Status taken = actions.receiveClipboard(*outcome.complete); !taken.ok()) {
    logLine("[Clipboard] Pano icerigi yazilamadi:", taken.error());
  }
}

}  // namespace

void dispatchServiceMessage(std::string_view message, DataChannel& channel,
                            const ControlActions& actions) {
  const std::string& inputPrefix = settings().inputPrefix;
  if (message.starts_with(inputPrefix)) {
    if (!actions.handleInput) return;
    Status handled = actions.handleInput(std::string(message.substr(inputPrefix.size())));
    if (!handled.ok()) logLine("[Service] input error:", handled.error());
    return;
  }
  if (message.starts_with(kClipboardPartPrefix)) {
    receiveClipboardPart(message.substr(kClipboardPartPrefix.size()), channel, actions);
    return;
  }
  if (message.starts_with(kClipboardRefusedPrefix)) {
    auto refusal = describeClipboardRefusal(message.substr(kClipboardRefusedPrefix.size()));
    logLine("[Clipboard]", refusal.ok() ? refusal.value() : refusal.error());
    return;
  }
  if (dispatchNumeric(message, channel, actions)) return;
  // The audio commands must match the whole message; "audio:on" with anything after it is ignored.
  if (message == kAudioOn) {
    if (actions.startAudio) actions.startAudio();
    return;
  }
  if (message == kAudioOff) {
    if (actions.stopAudio) actions.stopAudio();
    return;
  }
  // Everything after the colon is the password, blanks included.
  if (message.starts_with(kSetPasswordCommand)) {
    setPassword(message.substr(kSetPasswordCommand.size()), channel, actions);
  }
  // Anything else is not ours to answer.
}

}  // namespace parlune
