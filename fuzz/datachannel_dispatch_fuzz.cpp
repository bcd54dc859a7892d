// A message from the viewer on the service peer's data channel: input, the numeric
// commands, sound on/off and the password change, each routed to its action. The number
// reading is compared with a plain reference reading.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/fake/fake_data_channel.h"
#include "session/datachannel_protocol.h"

namespace {

// Reference: C's strtol over the same characters (spaces but line breaks, sign, digits).
std::optional<int> referenceInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  const std::size_t firstDigit = number.size();
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') number += text[i++];
  if (number.size() == firstDigit) return std::nullopt;
  errno = 0;
  const long long value = std::strtoll(number.c_str(), nullptr, 10);
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  fuzz::silenceLog();
  const std::string_view message(reinterpret_cast<const char*>(data), size);

  fuzz::expect(readLeadingInteger(message) == referenceInteger(message), "number reading");

  FakeDataChannel channel;
  int calls = 0;
  ControlActions actions;
  actions.handleInput = [&](const std::string& json) {
    ++calls;
    fuzz::expect(message.ends_with(json), "input payload is not the message's tail");
    return Status::success();
  };
  actions.setTargetHeight = [&](int) { ++calls; };
  actions.screenConfig = [] { return ScreenConfig{15, 50}; };
  actions.setScreenConfig = [&](int, int quality) {
    ++calls;
    fuzz::expect(quality == 50, "fps command changed the quality");
  };
  actions.setBitDepth = [&](int) { ++calls; };
  actions.setDisplayIndex = [&](int) { ++calls; };
  actions.displayInfo = [] { return Json{{"width", 1920}, {"height", 1080}}; };
  actions.startAudio = [&] { ++calls; };
  actions.stopAudio = [&] { ++calls; };
  actions.saveServicePassword = [&](const std::string& password) -> Status {
    ++calls;
    if (password.size() % 2) return Error("refused");
    return Status::success();
  };
  dispatchServiceMessage(message, channel, actions);
  fuzz::expect(calls <= 1, "one message ran more than one action");
  for (const auto& sent : channel.messages()) {
    fuzz::expect(!sent.binary, "the dispatch answered in binary");
    fuzz::expect(sent.data.starts_with("meta:") || sent.data.starts_with("set-password:"),
                 "unexpected answer on the channel");
  }

  // Without actions every message is ignored quietly.
  dispatchServiceMessage(message, channel, ControlActions{});
  return 0;
}
