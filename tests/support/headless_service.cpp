/*
 * Lays out a private folder tree for one service instance, runs the copied program there as a
 * child process and reads its behaviour back from the files it writes. The constructor prepares
 * folders, settings and environment, which setPassword() and start() then hand to each process
 * they launch. start() and stop() share pid_, where -1 means no running child, so the two can
 * alternate on the same folders. The queries keep no state: each call reads the output again, so a
 * later call can see more than an earlier one.
 */
#include "support/headless_service.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "identity/device_key_store.h"
#include "service/password_guess_limit.h"
#include "service/service_password.h"

namespace parlune::testing {

using namespace std::chrono_literals;

HeadlessService::HeadlessService(const std::string& base, unsigned short signalingPort)
    : base_(base) {
  // create_directories also makes missing parents, so "appdata/Parlune" yields appdata as well.
  for (const char* name : {"app", "appdata/Parlune", "programdata", "runtime"}) {
    std::filesystem::create_directories(base_ + "/" + name);
  }
  program_ = copyProgramInto(base_ + "/app");
  const std::string port = std::to_string(signalingPort);
  const std::string signaling = "ws://127.0.0.1:" + port + "/ws";
  writeFile(base_ + "/app/.env", "SIGNALING_SERVER=" + signaling +
                                     "\nSERVER_URL=http://127.0.0.1:" + port +
                                     "\nRUNTIME_RECORD_DIR=" + base_ + "/runtime\n");
  // The headless host would otherwise open an update-check window of its own.
  writeFile(base_ + "/appdata/Parlune/check-updates.dat", "0");
  // The signaling address matches the one in app/.env, and both record folders point below base_.
  env_ = {{"ProgramData", base_ + "/programdata"},
          {"APPDATA", base_ + "/appdata"},
          {"SIGNALING_SERVER", signaling},
          // A desktop program of another test must not make this service yield.
          {"RUNTIME_RECORD_DIR", base_ + "/runtime"},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"NOTIFY_SOCKET", std::nullopt},
          {"INVOCATION_ID", std::nullopt}};
}

// Widgets the service started for accepted offers find no display and end; any left are
// ended here: every process of this copy of the program.
HeadlessService::~HeadlessService() {
  // The service is ended and reaped first, so that it cannot start another widget while the scan
  // below runs.
  stop();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes, which also keeps stoi from throwing on
    // names such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Arguments in cmdline are each ended by a NUL. Including it in the prefix demands that
    // argv[0] equals program_ exactly, so a longer path that merely begins the same way is spared.
    if (readFile(entry.path().string() + "/cmdline").rfind(program_ + '\0', 0) == 0) {
      ::kill(std::stoi(name), SIGKILL);
    }
  }
}

ProcessResult HeadlessService::setPassword(const std::string& password) const {
  ProcessOptions options;
  options.env = env_;
  options.input = password + "\n";
  return runProcess({program_, "--set-password", "-"}, options);
}

bool HeadlessService::start() {
  // Counted before the spawn, so that a welcome from an earlier run cannot pass for the new one.
  // After a timeout pid_ stays set, and stop() still ends the process.
  const std::size_t before = welcomes();
  pid_ = spawnLoggingTo({program_, "--service"}, base_ + "/service.out", environmentWith(env_));
  if (pid_ <= 0) return false;
  return eventually([&] { return welcomes() > before; }, 20s);
}

void HeadlessService::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 200 polls of 50 ms give the ten seconds. With WNOHANG, waitpid answers 0 while the child still
  // runs and its pid once it is reaped.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string HeadlessService::log() const {
  return readFile(base_ + "/service.out") +
         readFile(base_ + "/programdata/parlune/Service/service.log");
}

std::vector<std::string> HeadlessService::welcomedCodes() const {
  const std::string text = readFile(base_ + "/service.out");
  static const std::regex code("Cihaz bağlantı kodu: ([A-Z0-9]+)");
  std::vector<std::string> codes;
  // Group 1 is the code alone: "Cihaz bağlantı kodu: AB12" adds "AB12".
  for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator();
       ++it) {
    codes.push_back((*it)[1]);
  }
  return codes;
}

std::string HeadlessService::code() const {
  const auto codes = welcomedCodes();
  return codes.empty() ? "" : codes.back();
}

bool HeadlessService::accepted(const std::string& viewerCode) const {
  return log().find("offer servis widget'ina aktariliyor: " + viewerCode) != std::string::npos;
}

std::size_t HeadlessService::refusedUnchecked(const std::string& peer) const {
  // Standard output alone: it repeats every line of the log file.
  const std::string text = readFile(base_ + "/service.out");
  const std::string line = "offer refused unchecked (too many wrong passwords): " + peer;
  std::size_t count = 0;
  // An empty peer leaves only the fixed text to search for, which is how refusals of anyone are
  // counted.
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

std::string HeadlessService::keyFile() const {
  return base_ + "/app/" + kDeviceKeyFile;
}

std::string HeadlessService::passwordFile() const {
  // The path is worked out in the test's own process, so ProgramData has to name the service's
  // folder during the call.
  ScopedEnv programData("ProgramData", base_ + "/programdata");
  return servicePasswordPath().value().string();
}

std::string HeadlessService::guessStateFile() const {
  ScopedEnv programData("ProgramData", base_ + "/programdata");
  return passwordGuessStatePath().value().string();
}

}  // namespace parlune::testing
