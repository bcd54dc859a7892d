// Cost of one remote input event on the host, from the data channel's text to the
// platform layer. Baseline: the JSON read alone. With $DISPLAY set (an Xvfb, say), the
// X11 pointer move shows what the round trip to the X server adds to every event.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/app.h"
#include "core/utf8.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "session/remote_input_message.h"

namespace parlune {
namespace {

const std::string kMove = R"({"type":"move","x":0.4187,"y":0.7731})";

void BM_ParseMoveMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseRemoteInputMessage(kMove));
}
BENCHMARK(BM_ParseMoveMessage);

// Parse, read the display index and bounds, inject into a layer that does nothing real.
void BM_HandleMoveWithFakeLayers(benchmark::State& state) {
  Platform platform;
  platform.display =
      std::make_shared<FakeDisplayLayer>(std::vector<DisplayBounds>{{0, 0, 1920, 1080}});
  auto input = std::make_shared<FakeInputLayer>();
  platform.input = input;
  App app(LaunchConfig{}, platform);
  for (auto _ : state) {
    benchmark::DoNotOptimize(app.HandleRemoteInput(kMove));
    state.PauseTiming();
    input->clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandleMoveWithFakeLayers);

void BM_X11PointerMove(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no $DISPLAY");
    return;
  }
  auto input = CreateInputLayer();
  int x = 0;
  for (auto _ : state) {
    if (!input->setCursorPos(x, 100).ok()) {
      state.SkipWithError(
          ("X server refused the move: " + input->setCursorPos(x, 100).error()).c_str());
      return;
    }
    x = (x + 7) % 1000;
  }
}
BENCHMARK(BM_X11PointerMove);

// Clipboard texts are repaired before they are served; a 10 MB text is the large case.
void BM_ValidateClipboardText(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) {
    text += "satir \xC3\xA7\xC3\xB6\xC4\x9F \xF0\x9F\x98\x80 line\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(toValidUTF8(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ValidateClipboardText)->Arg(1 << 10)->Arg(10 << 20);

}  // namespace
}  // namespace parlune
