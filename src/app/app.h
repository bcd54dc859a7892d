#pragma once
// The one application object of a process. Its upper-camel-case methods are the bound
// methods of the user interface; each area's methods are defined in that area's module
// (for example the signaling sends in src/signaling/), so each file reads as one area.
//
// Locking: mu guards the fields marked so and is held only for short copies and
// assignments (and while the identity or device directory files are written). Events
// carry copies taken under mu and are emitted after mu is released. Fields marked
// "set once" are written before any other thread can see them and read without a lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime_mode.h"
#include "bridge/ui_context.h"
#include "core/json.h"
#include "core/launch_config.h"
#include "core/result.h"
#include "identity/device_directory_types.h"
#include "identity/device_proof.h"
#include "platform/platform.h"
#include "screen/screen_config.h"
#include "screen/stream_types.h"
#include "session/audio_types.h"
#include "session/clipboard_transfer.h"
#include "session/offer_proof.h"
#include "session/offer_throttle.h"
#include "signaling/connection_state.h"
#include "signaling/ice_config.h"
#include "update/package_manifest.h"
#include "update/update_check.h"

namespace parlune {

class SignalingConnection;  // the WebSocket to the signaling server
class ControlServer;        // this process's loopback control server
class ChildProcess;         // a process this program started
class ServicePeer;          // the host's own peer connection
class AudioCaptureTasks;    // host sound: the capture tasks
struct RemoteInputMessage;  // one input event from the viewer
class ScreenStreamThreads;  // the threads of the screen streams
struct SessionDescription;  // an offer or answer (session/webrtc_types.h)
struct ServiceHostCalls;    // the service's calls out (session/service_webrtc.h)
class PasswordGuessLimit;   // the installation's guess limit (service/password_guess_limit.h)

class App {
 public:
  explicit App(const LaunchConfig& config, Platform platform = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- lifecycle (not reachable from the interface) ----
  void setUIContext(std::shared_ptr<UIContext> context);  // startup's first step
  // Emits an event when a window context exists; call with no lock held.
  void emit(const std::string& event, const Json& arg) const;

  // ---- bound methods of this process core ----
  RuntimeMode GetRuntimeMode();
  std::string Greet(const std::string& name);
  void ClientLog(const std::string& text);
  bool GetUseCorvaneCodec();
  // The error of a preference that could not be stored (it still holds for this run).
  Status SetUseCorvaneCodec(bool enabled);

  // ---- remote input and clipboard (src/session/remote_input.cpp, input_forwarding.cpp,
  //      clipboard_sync.cpp) ----
  // Injects one input message on the current display, or puts a "clipboard" message's
  // text on the clipboard; a widget with an owner forwards input that fails locally.
  Status HandleRemoteInput(const std::string& json);
  Status injectRemoteInput(int displayIndex, const RemoteInputMessage& message);
  Status forwardInputToService(const RemoteInputMessage& message);
  Result<std::string> getClipboardText();
  Result<std::optional<std::string>> getClipboardPng();
  // Puts what the viewer copied on this desktop's clipboard.
  Status takeViewerClipboard(const ClipboardContent& content);
  Status setClipboardText(const std::string& text);
  // ---- screen stream (src/screen/) ----
  int GetDisplayIndex();
  void SetDisplayIndex(int index);  // stored as given; a running stream notices it
  DisplayInfo GetDisplayInfo();
  ScreenConfig GetScreenConfig();  // stored values (may be 0)
  void SetScreenConfig(int fps, int quality);
  int GetFPS();      // effective: 15 when unset
  int GetQuality();  // effective: 60 when unset
  int GetTargetHeight();
  void SetTargetHeight(int height);
  int GetBitDepth();  // effective: 32 when unset
  void SetBitDepth(int depth);
  // Starts a stream (stopping the one before) with these; status may be empty.
  void startScreenStreamWithSender(FrameSender sender, StatusCallback status);
  bool hasUIContext() const { return ctx != nullptr; }

  // ---- logging ----
  void writeConnectionCodecLog(const std::string& peerID, const std::string& role);

  // ---- operations one area calls in another ----
  // Each is defined by the area that owns it; src/app/pending_operations.cpp holds a
  // stand-in for each area not yet built, which that area removes when it lands.
  void startScreenStream();                                                      // screen stream
  void StopScreenStream();                                                       // screen stream
  void closeServicePeer();                                                       // service peer
  void handleServiceOffer(const std::string& from, const std::string& payload);  // service peer
  void handleServiceICECandidate(const std::string& from, const std::string& payload);
  bool closeWidgetProcess();  // widget process
  Status postWidgetSignal(const std::string& kind, const std::string& peerID,
                          const std::string& payload);                            // widget client
  Status postWidgetAction(const std::string& action, const std::string& peerID);  // widget client
  bool serviceShouldYieldToDesktop();       // desktop/service coordination
  void startDesktopHeartbeat();             // desktop/service coordination
  void requestServiceHandoffIfAvailable();  // desktop/service coordination
  void releaseDesktopOwnership();           // desktop/service coordination
  void clearLocalRuntimeRecord();           // desktop/service coordination
  // "desktop", "service", or empty for processes that announce nothing (desktop/service
  // coordination, src/local/runtime_coordination.cpp).
  std::string runtimeRecordMode() const;
  Status publishLocalRuntimeRecord();  // desktop/service coordination
  void stopDesktopHeartbeat();         // desktop/service coordination
  Status startWidgetControlServer();   // local control server
  void launchServiceUpdateChecker();   // service host
  // A service widget's own session: parses widgetOfferPayload and answers the offer with
  // this process's peer connection.
  void startWidgetOfferSession();  // service peer

  // ---- window host ----
  // The window host's context: events, dialogs and window functions. Empty before
  // startup and in headless runs; set once by startup.
  std::shared_ptr<UIContext> uiContext() const { return ctx; }

  void showAndRestoreMainWindow();  // window host
  // A connection request reached the desktop program: its main window comes forward and a
  // desktop notification tells a user who is looking at another window.
  void announceIncomingRequest(const std::string& from);  // window host
  bool hasMainWindow() const;  // window host: the desktop program's role only

  // ---- signaling, device identity and device directory ----
  // (src/signaling/signaling_client.cpp, signaling_messages.cpp, ice_config.cpp;
  //  src/identity/device_identity.cpp, device_directory.cpp)
  Status initializeDeviceIdentity();
  Status loadDeviceDirectory();
  DeviceDirectory GetDeviceDirectory();
  // The problem found while loading the directory (empty when none): see
  // deviceDirectoryProblem.
  std::string GetDeviceDirectoryProblem();
  Result<DeviceDirectory> SaveDevice(const std::string& code, const std::string& name);
  Result<DeviceDirectory> DeleteSavedDevice(const std::string& code);
  void rememberRecentDevice(const std::string& code, const std::string& role);
  Status SaveThemeSettings(const std::string& theme);
  std::string GetThemeSettings();
  // Dials, reads and reconnects until the token is stopped (in the program: never).
  void connectToSignalingServer(std::stop_token stop = {});
  void readSignalingMessages(const std::shared_ptr<SignalingConnection>& conn);
  // Signs the server's challenge with the device key, so that the server gives this
  // installation its own code.
  void answerChallenge(const std::shared_ptr<SignalingConnection>& conn,
                       const std::string& payload);
  void closeSignalingConnection();  // any thread
  void PauseSignaling();
  void ResumeSignaling();
  bool IsSignalingPaused();
  void StopService();
  Status SendOffer(const std::string& peerID, const std::string& payload);
  Status SendAnswer(const std::string& peerID, const std::string& payload);
  Status SendICECandidate(const std::string& peerID, const std::string& payload);
  Status SendSignalingError(const std::string& peerID, const std::string& payload);
  Status sendDisconnectSignal(const std::string& peerID);
  // payload: the raw JSON text, empty when the message had none.
  void handleSignalingMessage(const std::string& type, const std::string& from,
                              const std::string& to, const std::string& payload);
  void SetConnected(const std::string& peerID, const std::string& role);
  void disconnectWithPeer(const std::string& peerID);
  // Ends the session here, whichever side hung up: stream, service peer and widget stop, the
  // state goes back to idle, and the interface hears "signaling:disconnect" with `event`.
  void endSessionHere(const Json& event);
  void Disconnect();
  void DisconnectPeer(const std::string& peerID);
  ConnectionState GetState();
  void OnDataChannelOpen(const std::string& role);
  void OnDataChannelMessage(const std::string& text);
  ICEConfig GetICEConfig();

  // ---- read-only views for tests and other areas ----
  ConnectionState stateCopy() const;
  DeviceDirectory devicesCopy() const;
  ScreenConfig screenConfigCopy() const;
  int bitDepthValue() const;
  std::map<std::string, std::vector<std::string>> pendingICECopy() const;

  Platform& platform() { return platform_; }

 private:
  std::shared_ptr<UIContext> ctx;  // set once (empty in headless runs: no events)

 public:
  // The App lock. Fields below name it as their guard.
  mutable std::mutex mu;

  std::shared_ptr<SignalingConnection> sigConn;  // guarded by mu
  std::string myID;                              // guarded by mu
  std::string deviceID;                          // guarded by mu
  // The installation's key pair: the signaling server gives deviceID only to a connection
  // that signs its challenge with it. Empty until initializeDeviceIdentity.
  std::shared_ptr<const DeviceKey> deviceKey;  // guarded by mu
  std::mutex sigWriteMu;                       // serialises signaling writes
  bool signalingPaused = false;                // guarded by mu
  ConnectionState state;                       // guarded by mu
  DeviceDirectory devices;                     // guarded by mu
  std::string storePath;                       // guarded by mu
  // Why the stored directory could not be read at start (a damaged file kept aside), shown
  // to the page; empty when it was read. Writes stay blocked while deviceDirectoryBlocked.
  std::string deviceDirectoryProblem;                                 // guarded by mu
  bool deviceDirectoryBlocked = false;                                // guarded by mu
  std::shared_ptr<std::stop_source> screenCancel;                     // guarded by mu
  ScreenConfig screenCfg;                                             // guarded by mu
  int targetHeight = 0;                                               // guarded by mu
  const bool widgetMode;                                              // set once
  std::string widgetControlSocket;                                    // guarded by mu
  const std::string widgetPeerID;                                     // set once
  const std::string widgetRole;                                       // set once
  const std::string widgetOfferFrom;                                  // set once
  const std::string widgetOfferPayload;                               // set once
  const bool updateCheckMode;                                         // set once
  const bool updateServiceTarget;                                     // set once
  std::shared_ptr<ControlServer> widgetServer;                        // guarded by mu
  std::shared_ptr<ChildProcess> widgetProcess;                        // guarded by mu
  const bool trayMode;                                                // set once
  const bool serviceMode;                                             // set once
  std::shared_ptr<ServicePeer> servicePeer;                           // guarded by mu
  std::map<std::string, std::vector<std::string>> servicePendingICE;  // guarded by mu
  // The offer a service widget being started collects once (GET /widget/offer), by peer.
  std::map<std::string, std::string> widgetLaunchOffers;  // guarded by mu
  std::string lastClipboard;                              // guarded by clipboardMu
  std::string lastClipboardPngDigest;                     // guarded by clipboardMu
  mutable std::mutex clipboardMu;  // guards lastClipboard, lastClipboardPngDigest
  bool serviceHandoff = false;     // guarded by mu
  long desktopPID = 0;             // guarded by mu
  std::string serviceYieldReason;  // guarded by mu
  std::shared_ptr<std::stop_source> desktopHeartbeatStop;  // guarded by mu
  std::string desktopServiceSocket;                        // guarded by mu
  bool desktopHasHandoff = false;                          // guarded by mu
  int displayIndex = 0;                                    // guarded by mu
  std::atomic<std::uint32_t> statsFramesSent{0};           // atomic
  std::atomic<std::uint32_t> statsBytesSent{0};            // atomic
  int bitDepth = 32;                                       // guarded by mu
  std::function<void()> audioCancel;                       // guarded by mu
  bool audioStreamingActive = false;                       // guarded by mu
  std::function<void(std::uint32_t)> reportSvcStatus;      // guarded by mu
  std::stop_source serviceStopChan;  // one-shot: request_stop() ends the headless run
  const bool serviceTrayMode;        // set once

 private:
  Platform platform_;  // set once

  // host sound (src/session/audio_api.cpp)
 public:
  Result<AudioDevicesList> GetAudioDevices();
  Status SaveAudioSettings(bool disabled, const std::string& inputDevice,
                           const std::string& outputDevice, const std::string& source);
  Json GetAudioSettings();  // {"disabled", "inputDevice", "outputDevice", "source"}
  void ToggleAudioStream();
  bool isAudioCaptureEnabled();
  void startAudioStream();
  void stopAudioStream();
  // Writes the device directory file; the caller holds mu (device directory).
  Status persistDeviceDirectoryLocked();
  // The current service peer's audio track, or none. The service peer sets it; it is
  // called with mu held, so it may read servicePeer but must not take mu.
  std::function<std::shared_ptr<AudioTrackSink>()> currentAudioTrack;  // guarded by mu
  // Changes at every start and stop: a capture task that ends clears the flags only
  // while it is still the current capture.
  std::uint64_t audioCaptureSerial = 0;  // guarded by mu
  // ---- service peer, local control server and widgets (src/session/service_webrtc*.cpp,
  //      src/local/control_*.cpp, src/local/widget_*.cpp) ----
  // The service widget's peer for an offer, on a task of the caller's own.
  void handleServiceOfferInProcess(const std::string& peerID, const std::string& mode,
                                   const SessionDescription& description);
  void startServiceWidgetIcePolling(const std::shared_ptr<ServicePeer>& peer);
  Status OpenWidget();
  Status WidgetAction(const std::string& action);
  Result<ConnectionState> GetWidgetParentState();
  Result<std::vector<std::string>> PollWidgetICE(const std::string& peerID);
  Status handleWidgetAction(const std::string& action, const std::string& peerID);
  Status handleWidgetSignal(const std::string& kind, const std::string& peerID,
                            const std::string& payload);
  std::vector<std::string> takePendingServiceICE(const std::string& peerID);
  // The base URL of the control server (own or owner's), empty when none.
  std::string currentWidgetControlSocket();
  // Stored password and widget launch; tests replace them before any offer arrives.
  std::shared_ptr<ServiceHostCalls> serviceCalls;                                    // set once
  std::shared_ptr<OfferThrottle> offerThrottle = std::make_shared<OfferThrottle>();  // own lock
  // The password proofs this service waits for, one per refused viewer.
  std::shared_ptr<PendingProofRuns> pendingProofs =
      std::make_shared<PendingProofRuns>();  // own lock
  // The installation's limit on password guesses (own lock): made from its state file at
  // the first offer; tests set it before any offer arrives.
  std::shared_ptr<PasswordGuessLimit> passwordGuessLimit;  // guarded by mu
  // A renegotiation offer the service holds for the running service widget of that peer
  // until the widget's next candidate poll collects it.
  std::map<std::string, std::string> pendingWidgetOffers;  // guarded by mu

  // ---- updates and installation (src/update/app_update.cpp, portable.cpp) ----
  UpdateInfo CheckUpdate();
  Status StartUpdate();
  bool GetCheckUpdates();
  // Stores the preference in the device directory and the preference files; the error of
  // a store that failed is returned (the preference still holds for this run).
  Status SetCheckUpdates(bool enabled);
  bool IsPortable();
  Status StartInstallation();
  // The desktop application's check at start-up: asks the user and hands over on "Evet".
  void checkForRequiredUpdate();
  Status downloadAndLaunchUpdateInstaller();
  // Downloads <base>/<fileName> with its signed manifest into target (release_download.h)
  // and checks it against `expected`; a non-empty statusText is shown in "update:status"
  // with the download's percentage.
  Status downloadCheckedPackage(const std::string& fileName, const std::string& target,
                                const ExpectedRelease& expected, const std::string& statusText);
  void emitUpdateStatus(bool active, const std::string& message, bool error = false);
  // The service package for the service, the update window started by it, and service
  // widgets; the desktop package for every other process.
  bool isServiceUpdateTarget() const;
  std::jthread checkUpdatesForwardTask;  // guarded by mu: the preference sent to the service
  std::jthread updateQuitTask;           // guarded by mu: StartUpdate's delayed quit

  // Keep these last: stream and capture tasks are stopped and joined before the fields
  // they use go.
  std::shared_ptr<ScreenStreamThreads> screenStreamThreads;  // guarded by mu
  std::shared_ptr<AudioCaptureTasks> audioTasks;             // guarded by mu
  std::jthread desktopHeartbeatTask;                         // guarded by mu
};

}  // namespace parlune
