#pragma once
// An unattended session with real processes: parlune-server, Xvfb showing a known colour,
// PulseAudio, `parlune --service` in the foreground (no service manager: the headless
// fallback) with a password set by `parlune --set-password`, the service widget it starts,
// and a viewer: headless Chromium's peer connection, with its signaling carried by the
// test over the server's WebSocket and its password proof made by the test
// (support/offer_prover.h). Meant to run inside a private network namespace
// (Chromium gathers no loopback candidates), coturn included. The faults a test may cause
// (server, widget, sound server or TURN server gone) have their own methods.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/background_process.h"
#include "support/chromium.h"
#include "support/pulse_server.h"
#include "support/signaling_harness.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace parlune::testing {

inline constexpr const char* kUnattendedPassword = "unattended-secret";
// The colour of the host's desktop (xsetroot), as the viewer samples it.
inline constexpr int kDesktopRed = 200, kDesktopGreen = 50, kDesktopBlue = 20;

// A page script: the type of the selected remote candidate.
extern const char* const kSelectedRemoteTypeScript;

// The resident memory of a process in kB, from /proc; 0 when it cannot be read.
long residentKilobytes(pid_t pid);

class UnattendedSession {
 public:
  UnattendedSession();
  // A widget that outlives a failed test is ended, with its browser.
  ~UnattendedSession();
  UnattendedSession(const UnattendedSession&) = delete;
  UnattendedSession& operator=(const UnattendedSession&) = delete;

  // Why the session cannot run here; empty when it can.
  const std::string& missing() const { return missing_; }
  // The service's device code from its latest welcome.
  const std::string& serviceCode() const { return serviceCode_; }
  WsClient& viewer() { return *viewer_; }
  HeadlessChromium& chromium() { return chromium_; }
  const std::string& displayName() const { return xvfb_.name(); }

  // The service's output and the log file the service and its widget share.
  std::string serviceLog() const;
  // Only the log file (its lines carry microseconds; standard output repeats them).
  std::string serviceLogFile() const;
  // The widgets this test's service started, with their command lines.
  std::vector<std::pair<int, std::string>> widgetCommandLines() const;
  // The service's session state ("idle", "connecting", ...) from its control server;
  // empty when it cannot be asked.
  std::string serviceStatus();

  // The viewer's device code from its welcome.
  const std::string& viewerCode() const { return viewerCode_; }
  // Every message the viewer sent to the server or received from it, as it went over the
  // wire, in order.
  const std::vector<std::string>& viewerTraffic() const { return viewerTraffic_; }

  // Sends a signaling message from the viewer to the service.
  void send(const std::string& type, const Json& payload);
  // Offers, proves the password with the share of the refusal in a second offer, and
  // relays answer and candidates until the data channel opens (true), another error
  // message arrives (lastError) or the time is up.
  bool tryConnect(const std::string& mode, bool withAudio,
                  const std::string& password = kUnattendedPassword,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The same, recording a failure when neither the channel opened nor an error came.
  void connect(const std::string& mode, bool withAudio,
               const std::string& password = kUnattendedPassword);
  // The viewer hangs up (disconnect message, page's connection closed).
  void hangUp();
  const Json& lastError() const { return lastError_; }
  const std::string& answerSdp() const { return answerSdp_; }
  // Frames the viewer's page has received so far.
  int framesReceived();

  // Whether the newest picture the viewer decoded shows this colour in its middle.
  bool viewerShows(int red, int green, int blue);
  // Fills the host's desktop with a colour ("#rrggbb").
  void paintDesktop(const std::string& colour);
  // The process id of the (first) running service widget; 0 when none runs.
  int widgetPid() const;

  // Plays a sine tone into the host's speakers in the background.
  pid_t playTone(double frequency, double seconds);
  std::string mouseLocation();

  // Faults.
  // Kills parlune-server at once; its port stays reserved for startServerAgain.
  void killServer();
  // Starts parlune-server again on the port it had.
  void startServerAgain();
  // The viewer's signaling connection anew (after the server came back); true when welcomed.
  bool reconnectViewer();
  // How many welcomes the service has logged so far.
  std::size_t serviceWelcomes() const;
  // Waits until the service has logged more than `seenBefore` welcomes and takes the code
  // of the latest.
  bool waitForServiceWelcome(std::size_t seenBefore, std::chrono::milliseconds timeout);
  // Ends PulseAudio at once, as a crash would.
  void killSound();
  // Stops the TURN server.
  void stopTurn();

 private:
  // The viewer's next message, recorded; null on time-out or bad JSON.
  Json receive(std::chrono::milliseconds timeout);

  TempDir folder_;
  XvfbServer xvfb_;
  PulseServer pulse_;
  unsigned short serverPort_ = 0;
  std::unique_ptr<ParluneServerProcess> server_;
  std::unique_ptr<BackgroundProcess> turn_;
  std::string program_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ServerProcess> service_;
  std::string serviceCode_;
  std::unique_ptr<WsClient> viewer_;
  std::string viewerCode_;
  std::vector<std::string> viewerTraffic_;
  HeadlessChromium chromium_;
  bool answered_ = false;
  std::string answerSdp_;
  Json lastError_;
  std::string missing_;
  std::string controlSocket_;  // the service's control socket, once a widget named it
};

}  // namespace parlune::testing
