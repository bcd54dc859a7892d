// The whole key-frame path on a real X server, measured against GStreamer in one run.
// Started by bench/pipeline/run.sh, which provides the Xvfb ($DISPLAY and --xvfb-pid).
//
// CPU figures include the X server's own CPU time (the grab copies pixels in the server
// for us and for ximagesrc alike); wall figures depend on what else the machine runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "platform/capture.h"
#include "platform/display.h"
#include "screen/change_detector.h"
#include "screen/display.h"
#include "screen/frame_encoder.h"
#include "screen/stream.h"
#include "screen/synthetic_desktop.h"
#include "screen/task_pool.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

// Paints a still desktop, times grab, convert, detect and encode stages on it, then runs the full
// stream loop and an equivalent gst-launch-1.0 process, and prints ratios between them. Stage
// costs are collected as laps of a thread clock into sample lists and reduced to medians, while
// the stream and GStreamer runs yield totals that are divided by a frame count. CPU spent in the X
// server belongs to another process, so it is read from /proc around each measurement and added
// separately. The order in main matters: the server's pid must be known before the first
// measurement, and the desktop painted before the first grab.
extern char** environ;

namespace parlune {
namespace {

using Clock = std::chrono::steady_clock;

// Set once from the command line in main, before any measurement or thread starts. While it stays
// 0, server CPU reads as 0 and the CPU figures cover our side alone.
int xvfbPid = 0;

// Steady clock, so a change of the system time cannot distort a lap; only differences between two
// readings mean anything.
double nowMs() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double clockMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the X server so far (0 when unknown).
double serverCpuMs() {
  // Returning the same 0 before and after a measurement makes the server's share drop out of the
  // difference.
  if (xvfbPid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(xvfbPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself contain spaces or parentheses, so
  // splitting starts after the last one; the 2 skips the parenthesis and the space behind it.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // After the name: state is field 3 of stat, utime 14, stime 15.
  const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
  // Ticks to milliseconds: with 100 ticks per second, 250 ticks become 2500 ms. One tick is then
  // 10 ms, too coarse for a single grab, which is why callers take the difference over many
  // frames.
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Covers all threads of this process, so the stream's encode workers are counted; Timer reads the
// calling thread's clock instead.
double processCpuMs() {
  return clockMs(CLOCK_PROCESS_CPUTIME_ID);
}

// Other work on the machine shows in every wall-clock figure; the run prints it.
std::string loadAverage() {
  std::string line;
  std::getline(std::ifstream("/proc/loadavg"), line);
  return line;
}

// Totals of one run, turned into rates on demand. For example, 300 frames in 6000 ms give 50 fps
// and 20 wall-ms per frame. An empty run gives 0 rather than a division by zero, and the member
// order matters to the brace initialisation in gstreamerPerFrame.
struct Measure {
  double wallMs = 0;
  double cpuMs = 0;  // ours (thread or process) + X server
  int frames = 0;
  double wallPerFrame() const { return frames ? wallMs / frames : 0; }
  double cpuPerFrame() const { return frames ? cpuMs / frames : 0; }
  double fps() const { return wallMs > 0 ? frames * 1000.0 / wallMs : 0; }
};

// Per-frame times of one stage on this thread.
struct Samples {
  std::vector<double> cpuMs;
  std::vector<double> wallMs;
  // Takes its own copy because nth_element reorders the values. For an even count it returns the
  // upper of the two middle values: with 150 samples, index 75, the 76th smallest.
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }
  double cpu() const { return median(cpuMs); }
  double wall() const { return median(wallMs); }
};

// Splits this thread's time into consecutive laps.
class Timer {
 public:
  // Each lap ends where the next begins, so work between two calls is charged to the later one.
  // The clocks are read before the samples are stored, which keeps a growing vector out of the lap
  // being closed.
  void lap(Samples& into) {
    const double wall = nowMs(), cpu = clockMs(CLOCK_THREAD_CPUTIME_ID);
    into.wallMs.push_back(wall - wall_);
    into.cpuMs.push_back(cpu - cpu_);
    wall_ = wall;
    cpu_ = cpu;
  }

 private:
  double wall_ = nowMs();
  double cpu_ = clockMs(CLOCK_THREAD_CPUTIME_ID);
};

// Callers pass the server's CPU per grab for a stage that grabs, and 0 for one that only encodes.
void printSamples(const char* name, const Samples& s, double serverMs) {
  std::printf("  %-44s %6.2f CPU-ms/frame  %6.2f wall-ms/frame\n", name, s.cpu() + serverMs,
              s.wall() + serverMs);
}

void paintDesktop(int variant) {
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the X display\n");
    std::exit(1);
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  Image desktop = bench::syntheticDesktop(width, height, 7, variant);
  // RGBA to the server's BGRX words.
  std::vector<char> bgrx(desktop.size());
  // Swaps red and blue and clears the fourth byte: the pixel 10, 20, 30, 255 is stored as 30, 20,
  // 10, 0.
  for (std::size_t i = 0; i < desktop.size(); i += 4) {
    bgrx[i] = static_cast<char>(desktop.data()[i + 2]);
    bgrx[i + 1] = static_cast<char>(desktop.data()[i + 1]);
    bgrx[i + 2] = static_cast<char>(desktop.data()[i]);
    bgrx[i + 3] = 0;
  }
  // The XImage borrows the vector's memory without copying it, so the vector has to outlive the
  // XPutImage call. Rows are width * 4 bytes with no padding.
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, bgrx.data(),
                               width, height, 32, width * 4);
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, 0, 0, width, height);
  XSync(display, False);
  // XDestroyImage would free the pixel data as well, but the vector owns it; clearing the pointer
  // prevents a double free.
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(display, gc);
  XCloseDisplay(display);
}

// Our stream with every image a key frame and the tick limit lifted, for `seconds`.
Measure runStream(int ticksPerSecond, int encodeWorkers, double seconds,
                  const std::shared_ptr<DisplayLayer>& displays,
                  const std::shared_ptr<ScreenCapture>& capture) {
  std::atomic<int> sent{0};
  StreamParams params;
  // Every call of the sender counts as one frame. It runs outside the measuring thread, hence the
  // atomic counter.
  params.sender = [&](std::string_view) {
    ++sent;
    return parlune::Status::success();
  };
  params.settings = {[=] { return ticksPerSecond; }, [] { return 60; }, [] { return 0; },
                     [] { return 0; }, [] { return 32; }};
  params.capture = [&](int index) { return captureScreen(displays.get(), capture.get(), index); };
  params.telemetryPath = "/dev/null";
  params.maxTicksPerSecond = ticksPerSecond;
  // With an interval of 0 a still picture keeps producing key frames; otherwise the unchanged
  // desktop would give the stream nothing to send.
  params.keyframeInterval = 0;
  params.encodeWorkers = encodeWorkers;

  std::stop_source stop;
  // Declared after the objects its function refers to, so it is destroyed, and thereby joined,
  // before they are.
  std::jthread stream([&] { runScreenStream(params, stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm up
  // Frames sent during the warm-up are subtracted through this starting count, just as the clocks
  // are.
  const int sent0 = sent.load();
  const double wall0 = nowMs(), cpu0 = processCpuMs(), server0 = serverCpuMs();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Measure m;
  m.frames = sent.load() - sent0;
  m.wallMs = nowMs() - wall0;
  m.cpuMs = processCpuMs() - cpu0 + serverCpuMs() - server0;
  // The thread's function listens to this stop source and not to the jthread's own token, so
  // without this request the join on return would wait forever.
  stop.request_stop();
  return m;
}

// gst-launch-1.0 with num-buffers frames; CPU = its own + the X server's.
Measure runGstreamer(int buffers, bool unpaced) {
  std::vector<std::string> args = {"gst-launch-1.0", "-q", "ximagesrc", "use-damage=false",
                                   "num-buffers=" + std::to_string(buffers)};
  if (unpaced) {
    // The caps filter must directly follow ximagesrc to apply to its output, so it is inserted
    // before the converter is appended.
    args.insert(args.end(), {"!", "video/x-raw,framerate=1000/1"});
  }
  args.insert(args.end(), {"!", "videoconvert", "!", "video/x-raw,format=I420", "!", "jpegenc",
                           "quality=60", "!", "fakesink", "sync=false"});
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not be changed or resized from here
  // until the process has been spawned. The list needs the closing null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double wall0 = nowMs(), server0 = serverCpuMs();
  pid_t pid = 0;
  // Passing environ hands the child our environment, including $DISPLAY, so it grabs from the same
  // X server. The function returns an error number directly, so anything but 0 is a failure.
  if (posix_spawnp(&pid, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "gst-launch-1.0 could not be started\n");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  // wait4 returns the resource usage of this one child, so earlier gst-launch-1.0 runs do not add
  // to it.
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.wallMs = nowMs() - wall0;
  m.cpuMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
            usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3 + serverCpuMs() - server0;
  m.frames = buffers;
  return m;
}

// The cost of the frames beyond the first run: start-up (plugin loading) drops out.
Measure gstreamerPerFrame(int small, int large, bool unpaced) {
  Measure a = runGstreamer(small, unpaced);
  Measure b = runGstreamer(large, unpaced);
  return {b.wallMs - a.wallMs, b.cpuMs - a.cpuMs, large - small};
}

void print(const char* name, const Measure& m) {
  std::printf("  %-44s %7.1f fps  %6.2f wall-ms/frame  %6.2f CPU-ms/frame  (%d frames)\n", name,
              m.fps(), m.wallPerFrame(), m.cpuPerFrame(), m.frames);
}

}  // namespace
}  // namespace parlune

int main(int argc, char** argv) {
  using namespace parlune;
  double seconds = 6;
  // Options come in pairs of name and value; an unknown pair is skipped, and a last name without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--xvfb-pid") == 0) xvfbPid = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  // The stream's own log lines would only interleave with the table.
  Logger::instance().setStderrFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  std::shared_ptr<DisplayLayer> displays = CreateDisplayLayer();
  std::shared_ptr<ScreenCapture> capture = CreateScreenCapture();
  const DisplayInfo info = getDisplayInfo(displays.get(), 0);
  paintDesktop(0);
  // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 2; 16
  // processors give 6.
  const int workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 6);
  std::printf("Screen pipeline on %dx%d Xvfb, %u logical processors, load average %s\n", info.Width,
              info.Height, std::thread::hardware_concurrency(), loadAverage().c_str());

  // ---- stages, one thread ----
  // Every round runs each stage once, so whatever else the machine does weighs on all of
  // them alike; per-frame figures are medians of this thread's CPU and wall time. Every
  // stage grabs once, so the X server's CPU per grab (its total over all grabs) is added
  // to each. The separate grab and encode work on the freshly grabbed picture, as the
  // key-frame path meets it.
  constexpr int kRounds = 150;
  Samples grab, encode, keyPath, unchanged;
  std::size_t keyBytes = 0;
  ChangeDetector keyDetector({[] { return 60; }, [] { return 32; }});
  ChangeDetector stillDetector({[] { return 60; }, [] { return 32; }});
  // Gives the detector its reference picture, so that the later grabs of the same desktop compare
  // as unchanged. It is done before server0 is read, which keeps this extra grab out of the
  // per-grab average.
  stillDetector.process(std::move(*captureScreen(displays.get(), capture.get(), 0).img), 0,
                        1 << 30);
  const double server0 = serverCpuMs();
  for (int round = 0; round < kRounds; ++round) {
    // A new timer each round leaves the release of the previous round's pictures out of the laps,
    // since those live until the end of the loop body.
    Timer t;
    CaptureOutcome grabbed = captureScreen(displays.get(), capture.get(), 0);
    t.lap(grab);
    auto jpeg = encodeJpeg(grabbed.img->view(), 60);
    if (!jpeg.ok()) std::abort();
    t.lap(encode);

    CaptureOutcome out = captureScreen(displays.get(), capture.get(), 0);
    // The last argument of 0 makes each picture a key frame even though nothing on the screen has
    // changed, and the next line relies on getting a frame.
    auto frame = keyDetector.process(std::move(*out.img), 0, 0);
    auto bytes = encodeFrame(*frame, nullptr);
    keyBytes = bytes->size();
    t.lap(keyPath);

    CaptureOutcome still = captureScreen(displays.get(), capture.get(), 0);
    // A returned frame would mean that the picture changed and that this lap measured something
    // else, so the run is ended.
    if (stillDetector.process(std::move(*still.img), 0, 1 << 30)) std::abort();
    t.lap(unchanged);
  }
  // Three grabs per round make 450 in all: if the server used 900 ms meanwhile, each grab cost 2
  // ms.
  const double serverPerGrab = (serverCpuMs() - server0) / (3.0 * kRounds);

  CaptureFrame delta;
  delta.img = std::move(*captureScreen(displays.get(), capture.get(), 0).img);
  delta.quality = 60;
  delta.bitDepth = 32;
  for (int i = 0; i < 4; ++i) {
    // Four adjacent 128 x 128 tiles in one row, from x = 256 to x = 768 and y = 256 to y = 384.
    // The frame is built by hand, so no change detection enters the timing.
    delta.changedTiles.push_back({256 + 128 * i, 256, 384 + 128 * i, 384});
  }
  // One thread fewer than the encode workers, because the calling thread encodes tiles too.
  TaskPool pool(std::max(1, workers - 1));
  Samples delta4;
  for (int i = 0; i < 4 * kRounds; ++i) {
    Timer t;
    auto encoded = encodeFrame(delta, &pool);
    if (!encoded.ok()) std::abort();
    // The thread clock sees the caller's share of the work and not the pool's, so the target for
    // this stage is judged by wall time.
    t.lap(delta4);
  }

  std::printf(
      "\nStages on one thread, medians of %d rounds (CPU includes the X server's "
      "%.2f ms per grab):\n",
      kRounds, serverPerGrab);
  printSamples("grab + convert (captureScreen)", grab, serverPerGrab);
  printSamples("TurboJPEG encode, quality 60", encode, 0);
  printSamples("key frame: grab, convert, detect, encode", keyPath, serverPerGrab);
  printSamples("unchanged frame: grab, convert, detect", unchanged, serverPerGrab);
  printSamples("delta frame, 4 changed tiles: encode", delta4, 0);
  std::printf("  (tiles on %d pool threads + the caller; key frame JPEG %.1f KiB)\n", workers - 1,
              keyBytes / 1024.0);
  const double separate = grab.cpu() + serverPerGrab + encode.cpu();
  // The server's grab cost is added once on each side, as both contain one grab. With grab 1.0,
  // server 0.5, encode 6.0 and key path 7.5 ms, the ratio is 8.0 / 7.5 = 1.067.
  const double keyRatio = (keyPath.cpu() + serverPerGrab) / separate;
  const double unchangedCpu = unchanged.cpu() + serverPerGrab;

  // ---- the stream, every image a key frame ----
  std::printf("\nStream loop, every image a key frame, tick limit lifted (%.0f s each):\n",
              seconds);
  // Both start with 0 fps, so the first run that sends a frame replaces them. The winner is chosen
  // by frame rate, and its CPU per frame comes from that same run.
  Measure best1, bestAll;
  for (int ticks : {30, 60, 90, 120, 180, 240}) {
    Measure one = runStream(ticks, 1, seconds, displays, capture);
    Measure all = runStream(ticks, workers, seconds, displays, capture);
    char name[96];
    std::snprintf(name, sizeof name, "%d ticks/s, 1 encode worker", ticks);
    print(name, one);
    std::snprintf(name, sizeof name, "%d ticks/s, %d encode workers", ticks, workers);
    print(name, all);
    if (one.fps() > best1.fps()) best1 = one;
    if (all.fps() > bestAll.fps()) bestAll = all;
  }

  // ---- GStreamer ----
  std::printf(
      "\nGStreamer: ximagesrc use-damage=false ! videoconvert ! video/x-raw,format=I420 ! "
      "jpegenc quality=60 ! fakesink sync=false\n");
  Measure gstPaced = gstreamerPerFrame(10, 110, false);
  print("as given (ximagesrc paces itself)", gstPaced);
  // The frame count follows the requested duration: 6 seconds give runs of 20 and 380 frames, so
  // 360 are measured.
  Measure gstFree = gstreamerPerFrame(20, 20 + static_cast<int>(seconds * 60), true);
  print("with video/x-raw,framerate=1000/1 (unpaced)", gstFree);

  std::printf("\nResults:\n");
  std::printf(
      "  key frame / (grab+convert + encode measured separately): %.3f  (target <= 1.15: %s)\n",
      keyRatio, keyRatio <= 1.15 ? "met" : "NOT met");
  std::printf("  unchanged frame (grab+convert+detect): %.2f CPU-ms  (target < 2 ms: %s)\n",
              unchangedCpu, unchangedCpu < 2 ? "met" : "NOT met");
  std::printf("  delta frame, 4 tiles: %.3f wall-ms encode  (target < 1 ms: %s)\n", delta4.wall(),
              delta4.wall() < 1 ? "met" : "NOT met");
  const double rateRatio = bestAll.fps() / gstFree.fps();
  // Frames per CPU-second is the inverse of CPU per frame, so GStreamer's figure goes on top: 10
  // ms against our 5 ms gives 2.0, twice the frames for the same CPU.
  const double cpuRatio = gstFree.cpuPerFrame() / bestAll.cpuPerFrame();
  std::printf(
      "  ours / GStreamer, frames per second (all workers vs unpaced): %.2f  (target >= 1.3: %s)\n",
      rateRatio, rateRatio >= 1.3 ? "met" : "NOT met");
  std::printf("  ours / GStreamer, frames per CPU-second: %.2f (one worker), %.2f (all workers)\n",
              gstFree.cpuPerFrame() / best1.cpuPerFrame(), cpuRatio);
  std::printf("  ours / GStreamer as given, frames per CPU-second: %.2f\n",
              gstPaced.cpuPerFrame() / bestAll.cpuPerFrame());
  // Targets are reported in the text alone; a missed one does not change the exit code.
  return 0;
}
