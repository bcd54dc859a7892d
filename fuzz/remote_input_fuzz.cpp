// An input message from the viewer (the data channel's input payload and the service's
// inject-input body), read and then injected into a fake desktop of two displays: the
// pointer never leaves the chosen display, whatever the coordinates.

#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "session/remote_input.h"
#include "session/remote_input_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  fuzz::silenceLog();
  auto message =
      parseRemoteInputMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message.ok()) return 0;

  auto again = parseRemoteInputMessage(Json(message.value()).dump());
  fuzz::expect(again.ok() && again.value() == message.value(), "input message round trip");

  static const std::vector<DisplayBounds> screens = {{0, 0, 1920, 1080}, {1920, -200, 3200, 824}};
  FakeDisplayLayer displays(screens);
  FakeInputLayer input;
  // Half of the inputs take the absolute-move path that follows a failed cursor move.
  if (size % 2) input.failCursorWith("no cursor");
  const int index = static_cast<int>(size % 3);  // 2 is outside: display 0
  InputInjector injector(&displays, &input);
  (void)injector.inject(index, message.value());

  const DisplayBounds& b = screens[index < 2 ? index : 0];
  for (const std::string& event : input.events()) {
    int x = 0, y = 0;
    if (std::sscanf(event.c_str(), "cursor %d,%d", &x, &y) == 2) {
      fuzz::expect(x >= b.left && x < b.right && y >= b.top && y < b.bottom, "cursor off display");
    }
  }
  return 0;
}
