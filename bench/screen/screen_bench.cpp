// Micro benchmarks of the screen stream's per-frame work on a 1920 x 1080 desktop-like
// picture. The figures are printed; nothing is asserted. Run:
//   scripts/build --bench && build-bench/bench/parlune_bench --benchmark_filter=Screen

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/pixel_convert.h"
#include "screen/change_detector.h"
#include "screen/frame_encoder.h"
#include "screen/image_ops.h"
#include "screen/task_pool.h"
#include "synthetic_desktop.h"

namespace parlune {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const Image& desktop() {
  static const Image image = bench::syntheticDesktop(kWidth, kHeight);
  return image;
}

void setBytes(benchmark::State& state, std::size_t perIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * perIteration));
}

// What the capture facility does after the server has written the shared segment.
void BM_Screen_ConvertBgrxToRgba(benchmark::State& state) {
  std::vector<std::uint8_t> bgrx(desktop().size());
  std::memcpy(bgrx.data(), desktop().data(), bgrx.size());
  Image out(kWidth, kHeight);
  for (auto _ : state) {
    convertBgrxToRgba(bgrx.data(), kWidth * 4, out.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, desktop().size());
}
BENCHMARK(BM_Screen_ConvertBgrxToRgba)->Unit(benchmark::kMillisecond);

// Reference baseline for the conversion: a plain copy of the same bytes.
void BM_Screen_MemcpyFrame(benchmark::State& state) {
  Image out(kWidth, kHeight);
  for (auto _ : state) {
    std::memcpy(out.data(), desktop().data(), desktop().size());
    benchmark::ClobberMemory();
  }
  setBytes(state, desktop().size());
}
BENCHMARK(BM_Screen_MemcpyFrame)->Unit(benchmark::kMillisecond);

// Change detection of an image equal to the reference: the quick test over the frame.
void BM_Screen_DetectUnchanged(benchmark::State& state) {
  ChangeDetector detector({[] { return 60; }, [] { return 32; }});
  detector.process(desktop().clone(), 0, 1'000'000);
  for (auto _ : state) {
    state.PauseTiming();
    Image next = desktop().clone();
    state.ResumeTiming();
    auto frame = detector.process(std::move(next), 0, 1'000'000);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_Screen_DetectUnchanged)->Unit(benchmark::kMillisecond);

// Change detection of an image whose bottom-right tile changed: quick test, then the grid.
void BM_Screen_DetectOneChangedTile(benchmark::State& state) {
  ChangeDetector detector({[] { return 60; }, [] { return 32; }});
  detector.process(desktop().clone(), 0, 1'000'000);
  for (auto _ : state) {
    state.PauseTiming();
    Image next = desktop().clone();
    // The red byte of pixel (1792, 1024): seen by the quick test and the last tile's sampling.
    next.data()[(1024 * kWidth + 1792) * 4] ^= 0xFF;
    detector.discardReference();
    detector.process(desktop().clone(), 0, 1'000'000);
    state.ResumeTiming();
    auto frame = detector.process(std::move(next), 0, 1'000'000);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_Screen_DetectOneChangedTile)->Unit(benchmark::kMillisecond);

void BM_Screen_ScaleTo720p(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Image source = desktop().clone();
    state.ResumeTiming();
    Image scaled = resizeNearestNeighbor(std::move(source), 720);
    benchmark::DoNotOptimize(scaled.data());
  }
}
BENCHMARK(BM_Screen_ScaleTo720p)->Unit(benchmark::kMillisecond);

void BM_Screen_Quantize(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto reduced = quantizeImage(desktop().view(), depth);
    benchmark::DoNotOptimize(reduced);
  }
  setBytes(state, desktop().size());
}
BENCHMARK(BM_Screen_Quantize)->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Screen_KeyframeEncodeQ60(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = encodeJpeg(desktop().view(), 60);
    bytes = jpeg.ok() ? jpeg->size() : 0;
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_Screen_KeyframeEncodeQ60)->Unit(benchmark::kMillisecond);

void BM_Screen_TileEncode128(benchmark::State& state) {
  // A tile of a window with text: the common case of a delta frame.
  const ImageView tile = desktop().view(256, 256, 384, 384);
  for (auto _ : state) {
    auto jpeg = encodeJpeg(tile, 60);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_Screen_TileEncode128)->Unit(benchmark::kMicrosecond);

// A delta frame of N changed tiles, encoded on the stream's tile pool (as many pool
// threads as the stream uses: one fewer than the encode workers) with the caller helping.
void BM_Screen_DeltaFrame(benchmark::State& state) {
  const int tiles = static_cast<int>(state.range(0));
  CaptureFrame frame;
  frame.img = desktop().clone();
  frame.quality = 60;
  frame.bitDepth = 32;
  for (int i = 0; i < tiles; ++i) {
    const int x = (2 + i % 8) * 128;
    const int y = (1 + i / 8) * 128;
    frame.changedTiles.push_back({x, y, x + 128, y + 128});
  }
  const int workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 6);
  TaskPool pool(std::max(1, workers - 1));
  for (auto _ : state) {
    auto bytes = encodeFrame(frame, &pool);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_Screen_DeltaFrame)->Arg(4)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The key-frame path without the X server: convert a grabbed picture into a new image,
// detect (a key frame: copied into the reference), encode. Compare with
// BM_Screen_ConvertThenEncode, the same work without the detection step.
void BM_Screen_KeyFramePath(benchmark::State& state) {
  std::vector<std::uint8_t> bgrx(desktop().size());
  std::memcpy(bgrx.data(), desktop().data(), bgrx.size());
  ChangeDetector detector({[] { return 60; }, [] { return 32; }});
  for (auto _ : state) {
    Image image(kWidth, kHeight);
    convertBgrxToRgba(bgrx.data(), kWidth * 4, image.data(), kWidth, kHeight);
    auto frame = detector.process(std::move(image), 0, 0);
    auto bytes = encodeFrame(*frame, nullptr);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_Screen_KeyFramePath)->Unit(benchmark::kMillisecond);

void BM_Screen_ConvertThenEncode(benchmark::State& state) {
  std::vector<std::uint8_t> bgrx(desktop().size());
  std::memcpy(bgrx.data(), desktop().data(), bgrx.size());
  for (auto _ : state) {
    Image image(kWidth, kHeight);
    convertBgrxToRgba(bgrx.data(), kWidth * 4, image.data(), kWidth, kHeight);
    auto bytes = encodeJpeg(image.view(), 60);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_Screen_ConvertThenEncode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlune
