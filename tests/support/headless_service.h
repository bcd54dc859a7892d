#pragma once
// The built program as the background service (`parlune --service`, as root, in the
// foreground fallback, no display) on a machine of the test's own: its copy of the program
// in app/ (where it keeps its device key), its ProgramData and APPDATA, its runtime
// records, and a signaling URL that points at the test's server. Started, stopped and
// started again as a service manager would; its log read as the tests need it.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace parlune::testing {

class HeadlessService {
 public:
  // The folders under `base`, which must exist.
  HeadlessService(const std::string& base, unsigned short signalingPort);
  // Stops the service and ends the widgets it started.
  ~HeadlessService();
  HeadlessService(const HeadlessService&) = delete;
  HeadlessService& operator=(const HeadlessService&) = delete;

  // `parlune --set-password -` with the password on standard input, as root.
  ProcessResult setPassword(const std::string& password) const;

  // Starts the service and waits for its next welcome; false when none came.
  bool start();
  // SIGTERM, then SIGKILL after ten seconds.
  void stop();

  // The service's output and its log file.
  std::string log() const;
  // The codes of every welcome so far, in order, and the latest.
  std::vector<std::string> welcomedCodes() const;
  std::size_t welcomes() const { return welcomedCodes().size(); }
  std::string code() const;

  // Whether the service took an offer from this viewer past the password check: it hands
  // every accepted offer on to a service widget.
  bool accepted(const std::string& viewerCode) const;
  // How often the service logged an offer refused unchecked (a guessing block), from this
  // peer, or from anyone when empty.
  std::size_t refusedUnchecked(const std::string& peer = "") const;

  const std::string& program() const { return program_; }
  const std::map<std::string, std::optional<std::string>>& env() const { return env_; }
  std::string keyFile() const;
  std::string passwordFile() const;
  std::string guessStateFile() const;

 private:
  std::string base_;
  std::string program_;
  std::map<std::string, std::optional<std::string>> env_;
  pid_t pid_ = -1;
};

}  // namespace parlune::testing
