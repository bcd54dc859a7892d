/*
 * Runs a private PulseAudio daemon and its command-line clients, and holds the signal tools for
 * judging what was played. The constructor builds a folder, starts the daemon and polls it with
 * pactl; the later pactl and paplay calls reach it through clientEnv(). spawn starts a process and
 * leaves the waiting to its caller, while run also collects the output and reaps the child.
 * writeToneWav makes a known input, and the decoding, level and frequency functions measure
 * samples without needing a server.
 */
#include "support/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace parlune::testing {
namespace {

// Variables that a child never inherits: an X display would let D-Bus start a session bus
// for the test server.
const char* const kDroppedVariables[] = {"DISPLAY", "WAYLAND_DISPLAY"};

// This process's environment with `extra` set on top.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    // An entry without an equals sign is left out. The map holds one value per name, so a later
    // assignment replaces an inherited one instead of adding a second entry.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const char* name : kDroppedVariables) env.erase(name);
  for (const auto& [name, value] : extra) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Starts a program found through PATH and returns without waiting; the caller has to reap the
// returned pid. Input comes from /dev/null, errors are appended to outputFile, and standard output
// goes to the pipe if one is given, else to the same file.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& outputFile, int stdoutPipe = -1) {
  std::vector<std::string> args = argv;
  std::vector<char*> rawArgs;
  // posix_spawn wants arrays of mutable char pointers ending in a null. These point into args, and
  // below into envStrings, so neither vector may change before the call.
  for (auto& a : args) rawArgs.push_back(a.data());
  rawArgs.push_back(nullptr);
  std::vector<std::string> envStrings = environmentWith(env);
  std::vector<char*> rawEnv;
  for (auto& e : envStrings) rawEnv.push_back(e.data());
  rawEnv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutPipe >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  pid_t pid = -1;
  const int failed =
      posix_spawnp(&pid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, 0 for success, and does not report through
  // errno.
  if (failed) throw std::runtime_error("could not start " + argv[0]);
  return pid;
}

// Runs a program to its end (at most 20 s); returns its exit code and standard output.
std::pair<int, std::string> run(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env,
                                const std::string& errorFile) {
  int out[2];
  // Close-on-exec keeps both original ends out of the child. The copy that dup2 makes as its
  // standard output lacks the flag and survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = -1;
  try {
    pid = spawn(argv, env, errorFile, out[1]);
  } catch (...) {
    ::close(out[0]);
    ::close(out[1]);
    throw;
  }
  ::close(out[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pollfd fd{out[0], POLLIN, 0};
  // The parent's write end is closed by now, so read returns 0 once the child's side is closed
  // too. Polling in slices of 100 ms lets the deadline be checked while the child is silent.
  while (std::chrono::steady_clock::now() < deadline) {
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal, such as the kill at the deadline, counts as -1; the text read until
  // then is still returned.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace

PulseServer::PulseServer() {
  // mkdtemp writes the chosen name over the six X characters, so the string must be mutable.
  std::string pattern = (std::filesystem::temp_directory_path() / "parlune-pulse-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  for (const char* sub : {"run", "run/pulse", "state", "home", "home/.config"}) {
    std::filesystem::create_directories(folder_ + "/" + sub);
  }
  ::chmod((folder_ + "/run").c_str(), 0700);
  ::chmod((folder_ + "/run/pulse").c_str(), 0700);
  address_ = "unix:" + folder_ + "/native";
  // We may run as root: --system=no keeps it a per-user server, and the private HOME,
  // runtime and state folders keep it away from any other PulseAudio on the machine.
  const std::map<std::string, std::string> env = {
      {"HOME", folder_ + "/home"},
      {"XDG_CONFIG_HOME", folder_ + "/home/.config"},
      {"XDG_RUNTIME_DIR", folder_ + "/run"},
      {"PULSE_RUNTIME_PATH", folder_ + "/run/pulse"},
      {"PULSE_STATE_PATH", folder_ + "/state"},
      // No session bus: the server would otherwise register its name on the machine's.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_ + "/no-bus"},
  };
  // -n skips the default startup script, so the module named after -L is the one loaded at the
  // start. An idle time of -1 keeps the daemon running while no client is connected.
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                "--disallow-exit", "--use-pid-file=no", "--high-priority=no", "--realtime=no",
                "--log-target=stderr", "-L",
                "module-native-protocol-unix socket=" + folder_ + "/native auth-anonymous=1"},
               env, folder_ + "/pulse.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    // The socket file can exist before the server answers, so pactl must succeed as well. Testing
    // for the file first saves starting pactl in vain.
    if (std::filesystem::exists(folder_ + "/native") &&
        run({"pactl", "info"}, clientEnv(), folder_ + "/pactl.log").first == 0) {
      return;
    }
    int status = 0;
    // A daemon that has already ended is reaped here, without waiting for the deadline. With pid_
    // at -1, kill() below leaves the number alone, which the system may have given to another
    // process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The log has to be read before its folder is removed. The cleanup stands here because a
  // constructor that throws gets no destructor call.
  std::ifstream log(folder_ + "/pulse.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  kill();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
  throw std::runtime_error("PulseAudio did not start: " + text);
}

PulseServer::~PulseServer() {
  // The daemon goes first, so that it is not still writing into the folder during the removal.
  kill();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  folder_.clear();
}

std::map<std::string, std::string> PulseServer::clientEnv() const {
  return {{"PULSE_SERVER", address_}, {"PULSE_COOKIE", folder_ + "/home/cookie"}};
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto [code, out] = run(argv, clientEnv(), folder_ + "/pactl.log");
  if (code != 0) {
    std::string command;
    for (const auto& a : argv) command += a + " ";
    throw std::runtime_error("failed: " + command);
  }
  return out;
}

int PulseServer::loadModule(const std::string& name, const std::string& arguments) const {
  // pactl prints the new module's index on a line of its own; stoi stops at the line end, so
  // "23\n" gives 23.
  return std::stoi(pactl({"load-module", name, arguments}));
}

void PulseServer::unloadModule(int index) const {
  pactl({"unload-module", std::to_string(index)});
}

int PulseServer::addNullSink(const std::string& name, const std::string& description,
                             const std::string& format, int rate, int channels) const {
  // The nested quotes are for the server's own argument parser, as no shell is involved: they keep
  // a description with spaces in one piece.
  return loadModule("module-null-sink",
                    "sink_name=" + name + " format=" + format + " rate=" + std::to_string(rate) +
                        " channels=" + std::to_string(channels) +
                        " sink_properties='device.description=\"" + description + "\"'");
}

pid_t PulseServer::startPlayback(const std::string& wavPath, const std::string& sink) const {
  return spawn({"paplay", "--device=" + sink, wavPath}, clientEnv(), folder_ + "/paplay.log");
}

void PulseServer::waitPlayback(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Waiting also reaps the child, so a pid can be passed here once.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("paplay failed");
}

void PulseServer::play(const std::string& wavPath, const std::string& sink) const {
  waitPlayback(startPlayback(wavPath, sink));
}

// May be called again, as the destructor does after a test has ended the server itself: pid_ is
// then -1 and nothing happens.
void PulseServer::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

// The samples are built first because the header states their size. For example, 0.5 s at 8000 Hz
// in mono after 0.25 s of silence is 2000 + 4000 frames, which makes 12000 data bytes and a RIFF
// size of 12036.
void writeToneWav(const std::string& path, double frequency, double seconds, int rate, int channels,
                  double amplitude, double leadSilence) {
  const auto lead = static_cast<std::size_t>(leadSilence * rate);
  const auto frames = lead + static_cast<std::size_t>(seconds * rate);
  std::string data;
  data.reserve(frames * static_cast<std::size_t>(channels) * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    double value = 0;
    if (i >= lead) {
      // The phase counts from the end of the silence, so the tone starts at zero and does not jump
      // in.
      value = amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i - lead) / rate);
    }
    // An amplitude of 1 peaks at 32767; more than that would not fit the 16-bit sample.
    const auto sample = static_cast<std::int16_t>(std::lround(value * 32767));
    for (int c = 0; c < channels; ++c) {
      data.push_back(static_cast<char>(sample & 0xFF));
      data.push_back(static_cast<char>((sample >> 8) & 0xFF));
    }
  }
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  };
  auto u16 = [](std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  };
  const auto blockAlign = static_cast<std::uint16_t>(channels * 2);
  // The RIFF size leaves out its own field and the tag before it: 44 header bytes less 8 are 36.
  // The byte rate is frames times block size, so 48000 Hz stereo gives 48000 * 4 = 192000.
  std::string header = "RIFF" + u32(static_cast<std::uint32_t>(36 + data.size())) + "WAVE" +
                       "fmt " + u32(16) + u16(1) + u16(static_cast<std::uint16_t>(channels)) +
                       u32(static_cast<std::uint32_t>(rate)) +
                       u32(static_cast<std::uint32_t>(rate) * blockAlign) + u16(blockAlign) +
                       u16(16) + "data" + u32(static_cast<std::uint32_t>(data.size()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << header << data;
}

// Mu-law codes are stored inverted, so the bits are flipped before sign, exponent and mantissa are
// split. Code 0x00 becomes 0xFF: exponent 7, mantissa 15, ((120 + 132) << 7) - 132 = 32124,
// negative by the sign bit. Code 0xFF becomes 0 and decodes to 0.
std::int16_t muLawToLinear(std::uint8_t code) {
  const int u = ~code & 0xFF;
  const int exponent = (u >> 4) & 0x07;
  const int mantissa = u & 0x0F;
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<std::int16_t>((u & 0x80) ? -magnitude : magnitude);
}

std::vector<double> decodeMuLaw(const std::vector<std::uint8_t>& codes) {
  std::vector<double> out;
  out.reserve(codes.size());
  for (std::uint8_t c : codes) out.push_back(muLawToLinear(c));
  return out;
}

double rmsLevel(const std::vector<double>& samples) {
  // No samples count as silence, which also avoids dividing by zero.
  if (samples.empty()) return 0;
  double sum = 0;
  for (double s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

namespace {

// The recursion acts as a resonator tuned to one frequency, and the power follows from its last
// two states. The result grows with the number of samples, so compare values taken over the same
// samples.
double goertzelPower(const std::vector<double>& samples, double frequency, double rate) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
  double previous = 0, beforePrevious = 0;
  for (double s : samples) {
    const double current = s + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  return previous * previous + beforePrevious * beforePrevious -
         coefficient * previous * beforePrevious;
}

}  // namespace

double dominantFrequency(const std::vector<double>& samples, double rate) {
  // Starting below zero lets the first candidate win even on silence, where the answer is then 20.
  double best = 0, bestPower = -1;
  for (double f = 20; f < rate / 2; f += 5) {
    const double power = goertzelPower(samples, f, rate);
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  const double coarse = best;
  // The second pass searches in steps of 1 Hz around the coarse winner: if that was 445, it tries
  // 440 to 450 and can settle on 443. The coarse result stays unless another frequency is strictly
  // stronger.
  for (double f = coarse - 5; f <= coarse + 5; f += 1) {
    const double power = goertzelPower(samples, f, rate);
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

// Compares magnitudes and keeps quiet samples inside the stretch: {0, 5, 0, -7, 0} with threshold
// 1 gives {5, 0, -7}. A first index equal to the size means that no sample was loud enough, and
// the result is empty.
std::vector<double> audiblePart(const std::vector<double>& samples, double threshold) {
  std::size_t first = samples.size(), last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > threshold) {
      if (first == samples.size()) first = i;
      last = i;
    }
  }
  if (first == samples.size()) return {};
  return {samples.begin() + static_cast<std::ptrdiff_t>(first),
          samples.begin() + static_cast<std::ptrdiff_t>(last) + 1};
}

}  // namespace parlune::testing
