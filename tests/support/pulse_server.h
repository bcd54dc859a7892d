#pragma once
// A real PulseAudio server for tests and benchmarks: its own runtime, state and home
// folders under a fresh temporary folder, the native protocol on a private socket, and no
// modules but those the test loads. Stopped (and its folder removed) at the end.
// Self-contained (no other test helper), so that the benchmarks can use it too.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace parlune::testing {

class PulseServer {
 public:
  // Starts the server and waits until it answers; throws std::runtime_error on failure.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The server address for PULSE_SERVER ("unix:<folder>/native").
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }
  // The variables a client of this server needs (PULSE_SERVER, PULSE_COOKIE).
  std::map<std::string, std::string> clientEnv() const;

  // Runs pactl against this server; throws when it fails. Returns its standard output.
  std::string pactl(const std::vector<std::string>& args) const;
  // Loads a module and returns its index.
  int loadModule(const std::string& name, const std::string& arguments) const;
  void unloadModule(int index) const;
  // A null sink called `name`, shown as `description`, in the given sample format
  // ("float32le", "s16le", ...). Returns the module index.
  int addNullSink(const std::string& name, const std::string& description,
                  const std::string& format, int rate, int channels) const;

  // Plays a WAV file into a sink and returns when it has been played.
  void play(const std::string& wavPath, const std::string& sink) const;
  // Starts playing in the background; the returned process id is for waitPlayback.
  pid_t startPlayback(const std::string& wavPath, const std::string& sink) const;
  static void waitPlayback(pid_t pid);

  // Ends the server at once (SIGKILL), as a crash would.
  void kill();

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

// Writes a 16-bit PCM WAV file: `seconds` of a sine tone of `frequency` Hz at
// `amplitude` (0 to 1 of full scale) in every channel, after `leadSilence` seconds of silence.
void writeToneWav(const std::string& path, double frequency, double seconds, int rate, int channels,
                  double amplitude, double leadSilence = 0);

// G.711 mu-law decoding (the inverse of the encoder under test, written independently).
std::int16_t muLawToLinear(std::uint8_t code);
std::vector<double> decodeMuLaw(const std::vector<std::uint8_t>& codes);

// The root-mean-square level of the samples.
double rmsLevel(const std::vector<double>& samples);
// The frequency (in steps of 1 Hz between 20 Hz and half the rate) with the most energy,
// found by Goertzel filters over the samples taken at `rate`.
double dominantFrequency(const std::vector<double>& samples, double rate);
// The samples of the stretch between the first and the last sample above `threshold`.
std::vector<double> audiblePart(const std::vector<double>& samples, double threshold);

}  // namespace parlune::testing
