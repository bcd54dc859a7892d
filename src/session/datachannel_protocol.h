#pragma once
// The text messages of the session's data channel ("parlune-screen"): forming the ones
// the host sends, reading the numbers of the viewer's commands, and the service peer's
// handling of everything the viewer sends. Frames (frame-start header and binary chunks)
// are formed by the screen stream.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "screen/screen_config.h"
#include "session/clipboard_transfer.h"
#include "session/data_channel.h"

namespace parlune {

// Commands with fixed texts (the configurable prefixes are in settings()).
inline constexpr std::string_view kQualityCommand = "quality:";
inline constexpr std::string_view kFPSCommand = "fps:";
inline constexpr std::string_view kBitsCommand = "bits:";
inline constexpr std::string_view kDisplayCommand = "display:";
inline constexpr std::string_view kAudioOn = "audio:on";
inline constexpr std::string_view kAudioOff = "audio:off";
inline constexpr std::string_view kSetPasswordCommand = "set-password:";
inline constexpr std::string_view kSetPasswordOK = "set-password:ok";
inline constexpr std::string_view kSetPasswordError = "set-password:error";

// Host -> viewer messages, with the configured prefixes.
std::string metaMessage(const Json& displayInfo);
std::string streamStatusMessage(const Json& status);
std::string clipboardMessage(std::string_view text);

// The number at the start of a command's argument: spaces skipped, an optional sign,
// decimal digits; whatever follows is ignored. None when there are no digits or the
// number does not fit an int.
std::optional<int> readLeadingInteger(std::string_view text);

// What the viewer's commands do in the service peer. Each area provides its part when the
// service peer is put together; a command whose action is missing is ignored.
struct ControlActions {
  std::function<Status(const std::string& json)> handleInput;  // HandleRemoteInput
  std::function<void(int height)> setTargetHeight;             // SetTargetHeight
  std::function<ScreenConfig()> screenConfig;                  // GetScreenConfig
  std::function<void(int fps, int quality)> setScreenConfig;   // SetScreenConfig
  std::function<void(int depth)> setBitDepth;                  // SetBitDepth
  std::function<void(int index)> setDisplayIndex;              // SetDisplayIndex
  std::function<Json()> displayInfo;                           // GetDisplayInfo as JSON
  std::function<void()> startAudio;                            // startAudioStream
  std::function<void()> stopAudio;                             // stopAudioStream
  std::function<Status(const std::string& password)> saveServicePassword;
  // Large clipboard contents: the parts of this channel's transfers are assembled here and
  // a whole one is handed to receiveClipboard.
  std::shared_ptr<ClipboardPartReader> clipboardReader;
  std::function<Status(const ClipboardContent& content)> receiveClipboard;
};

// Handles one message from the viewer, text or binary alike, as the service peer does;
// answers (meta after "display:", set-password results) go back on the channel. Messages
// of one channel must be handed in one at a time, in arrival order.
void dispatchServiceMessage(std::string_view message, DataChannel& channel,
                            const ControlActions& actions);

}  // namespace parlune
