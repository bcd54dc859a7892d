// The signaling connection's life: dial with the installation's identity, read until the
// connection ends, reconnect for as long as the process lives; pause and resume; the
// widget's proxies of these to its parent.

#include "signaling/signaling_client.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "identity/device_identity.h"
#include "local/widget_client.h"
#include "net/http_get.h"
#include "net/url.h"
#include "signaling/signaling_message.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

// ResumeSignaling only clears a flag and nothing wakes the loop, so this poll is also the longest
// wait, about a second, before a resume leads to a new dial.
constexpr auto kPausedPoll = 1000ms;
constexpr auto kYieldPoll = 1000ms;
constexpr auto kRetryDelay = 3000ms;
// The widget asks its parent on the same machine: a short limit keeps a hung parent from
// blocking the interface call.
constexpr auto kWidgetQueryTimeout = 2000ms;

constexpr std::uint32_t kServicePaused = 7;   // SERVICE_PAUSED
constexpr std::uint32_t kServiceRunning = 4;  // SERVICE_RUNNING

ConnectionState shownState(const std::string& myID, const std::string& status,
                           const std::string& error = {}) {
  ConnectionState state;
  state.MyID = myID;
  state.Status = status;
  state.Error = error;
  return state;
}

}  // namespace

// Takes app.mu itself, which is why PauseSignaling, ResumeSignaling and StopService call it before
// they lock.
bool relaysSignalingToParent(App& app) {
  std::lock_guard lock(app.mu);
  return app.widgetMode && !app.widgetControlSocket.empty();
}

// Each value travels twice, in the query and as a header, and an empty one is left out of both.
// With only deviceID "123" set, the URL gains "?id=123" and the single header is X-Client-Id. The
// "?" is appended as is, so serverURL must not carry a query of its own.
WebSocketDialRequest signalingDialRequest(const std::string& serverURL,
                                          const SignalingIdentity& identity) {
  std::map<std::string, std::string> query;
  WebSocketDialRequest request;
  const auto add = [&](const char* key, const char* header, const std::string& value) {
    if (value.empty()) return;
    query[key] = value;
    request.headers.emplace_back(header, value);
  };
  add("key", "X-Device-Key", identity.publicKey.empty() ? std::string() : toHex(identity.publicKey));
  add("id", "X-Client-Id", identity.deviceID);
  add("user_id", "X-User-Id", identity.userID);
  add("device_name", "X-Device-Name", identity.deviceName);
  request.url = serverURL;
  if (!query.empty()) request.url += "?" + encodeQuery(query);
  return request;
}

// The key signs the nonce's decoded bytes, not its hexadecimal text, and the signature goes back
// as hexadecimal. Each failure comes back as an error text, so the caller can log it and keep the
// connection.
Result<std::string> challengeAnswer(const DeviceKey& key, const std::string& challengePayload) {
  auto members = decodeTextObject(challengePayload);
  if (!members.ok()) return Error("challenge payload: " + members.error());
  std::string nonce;
  if (!fromHex((*members)["nonce"], nonce)) return Error("challenge nonce is not hexadecimal");
  auto signature = key.signChallenge(nonce);
  if (!signature.ok()) return Error(signature.error());
  const Json payload = {{"signature", toHex(signature.value())}};
  return encodeSignalingMessage(SignalingMessage{"proof", "", "", payload.dump()});
}

// The mutex and condition variable are local and nobody notifies them: the stop token is the only
// early wake. The predicate is constantly false so that a spurious wake goes back to waiting. A
// stop that arrives just as the time runs out still gives false.
bool sleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void runOwnershipWatch(std::stop_token stop, const std::function<bool()>& shouldYield,
                       const std::function<void()>& closeConnection,
                       std::chrono::milliseconds interval) {
  // Sleeping comes first, so the first check falls one interval after the start. One close is
  // enough: it ends the blocked read, and the connection loop then asks about ownership itself.
  while (sleepUnlessStopped(stop, interval)) {
    if (shouldYield()) {
      logLine("[Service] Desktop app is active, disconnecting signaling connection.");
      closeConnection();
      return;
    }
  }
}

// Blocks its thread until a stop is requested. Each pass takes a fresh snapshot of the identity,
// waits while paused or while the desktop application owns signaling, and otherwise dials, reads
// until the connection ends and starts over.
void App::connectToSignalingServer(std::stop_token stop) {
  // Stopping the loop also ends a connection that is being read.
  std::stop_callback closeOnStop(stop, [this] { closeSignalingConnection(); });
  while (!stop.stop_requested()) {
    SignalingIdentity identity;
    bool paused = false;
    {
      // Only copies are taken under mu; dialling and emitting happen after it is released, so a
      // slow server does not hold up the interface calls that need the lock.
      std::lock_guard lock(mu);
      paused = signalingPaused;
      if (deviceKey) identity.publicKey = deviceKey->publicKey();
      identity.deviceID = deviceID;
    }
    if (paused) {
      emit("state:update", Json(shownState(identity.deviceID, "offline")));
      sleepUnlessStopped(stop, kPausedPoll);
      continue;
    }
    if (serviceShouldYieldToDesktop()) {
      emit("state:update", Json(shownState(identity.deviceID, "offline")));
      sleepUnlessStopped(stop, kYieldPoll);
      continue;
    }

    const std::string server = settings().signalingServer;
    logLine("Signaling server'a baglaniliyor:", server);
    identity.userID = settings().userID;
    identity.deviceName = getActiveDirectoryDeviceName(hardwareOf(*this));
    auto dialed = SignalingConnection::dial(signalingDialRequest(server, identity), stop);
    // Tested before the dial's result, so that a dial cut short by the stop is not shown to the
    // user as a connection error.
    if (stop.stop_requested()) break;
    if (!dialed.ok()) {
      logLine("Signaling bağlantısı başarısız, 3s sonra tekrar denenecek:", dialed.error());
      emit("state:update",
           Json(shownState(identity.deviceID, "error", "Sunucuya bağlanılamıyor.")));
      sleepUnlessStopped(stop, kRetryDelay);
      continue;
    }
    std::shared_ptr<SignalingConnection> conn = std::move(dialed.value());
    logLine("Signaling server'a bağlandı");
    {
      std::lock_guard lock(mu);
      // A pause (or stop) that came while dialling must not be left with an open connection.
      paused = signalingPaused || stop.stop_requested();
      // Checking the flag and storing sigConn under one lock leaves no gap. PauseSignaling sets
      // the flag under mu before it closes: if it came first, the flag is seen here; if it comes
      // later, closeSignalingConnection finds the stored connection.
      if (!paused) sigConn = conn;
    }
    if (paused) {
      conn->close();
      continue;
    }

    {
      std::optional<std::jthread> watch;
      // Only the service needs the watch: readSignalingMessages blocks below, so another thread
      // has to notice that the desktop application has taken over and close the connection to end
      // the read.
      if (serviceMode) {
        watch.emplace([this](std::stop_token watchStop) {
          runOwnershipWatch(
              watchStop, [this] { return serviceShouldYieldToDesktop(); },
              [this] { closeSignalingConnection(); });
        });
      }
      readSignalingMessages(conn);
    }  // the watch is told to stop and joined here

    // A connection closed because the program ends is not lost: saying it reconnects
    // would be wrong, and nothing follows.
    if (!stop.stop_requested()) logLine("Signaling bağlantısı kesildi, yeniden bağlanılıyor...");
    conn->close();
    std::string derived;
    {
      std::lock_guard lock(mu);
      // closeSignalingConnection may already have emptied sigConn, so it is cleared only while it
      // still holds this connection.
      if (sigConn == conn) sigConn.reset();
      // The shown code returns to the derived one, because a code the server assigned belonged to
      // the connection that just ended.
      myID = deviceID;
      state.MyID = deviceID;
      derived = deviceID;
    }
    conn.reset();
    if (stop.stop_requested()) break;
    // A close made by the ownership watch arrives here as well: it is reported as "offline", not
    // as an error, and the loop goes back to polling.
    if (serviceShouldYieldToDesktop()) {
      emit("state:update", Json(shownState(derived, "offline")));
      sleepUnlessStopped(stop, kYieldPoll);
      continue;
    }
    emit("state:update",
         Json(shownState(derived, "error", "Bağlantı kesildi. Yeniden bağlanılıyor...")));
    sleepUnlessStopped(stop, kRetryDelay);
  }
}

// Returns only when a read fails. A frame that cannot be decoded is logged and skipped, so one bad
// message does not cost the connection.
void App::readSignalingMessages(const std::shared_ptr<SignalingConnection>& conn) {
  for (;;) {
    auto frame = conn->read();
    if (!frame.ok()) {
      logLine("Signaling read error:", frame.error());
      return;
    }
    auto message = decodeSignalingMessage(frame.value());
    if (!message.ok()) {
      logLine("Bad message from signaling server:", message.error());
      continue;
    }
    // Answered on the connection the challenge came from, and not passed on to
    // handleSignalingMessage.
    if (message->type == "challenge") {
      answerChallenge(conn, message->payload);
      continue;
    }
    handleSignalingMessage(message->type, message->from, message->to, message->payload);
  }
}

void App::answerChallenge(const std::shared_ptr<SignalingConnection>& conn,
                          const std::string& payload) {
  std::shared_ptr<const DeviceKey> key;
  {
    std::lock_guard lock(mu);
    // The copied shared_ptr keeps the key alive while it signs without mu, even if the App's own
    // pointer is replaced meanwhile.
    key = deviceKey;
  }
  if (!key) {
    logLine("Signaling challenge without a device key: the server assigns a code");
    return;
  }
  auto answer = challengeAnswer(*key, payload);
  if (!answer.ok()) {
    logLine("Signaling challenge not answered:", answer.error());
    return;
  }
  std::lock_guard write(sigWriteMu);
  if (Status written = conn->writeText(answer.value()); !written.ok()) {
    logLine("Signaling proof not sent:", written.error());
  }
}

// Called from the stop callback, the ownership watch and PauseSignaling, possibly at the same
// time. Moving the pointer out under mu lets one caller have it; the others find it empty and do
// nothing. The close itself runs without the lock.
void App::closeSignalingConnection() {
  std::shared_ptr<SignalingConnection> conn;
  {
    std::lock_guard lock(mu);
    conn = std::move(sigConn);
    sigConn.reset();
  }
  if (conn) conn->close();
}

void App::PauseSignaling() {
  if (relaysSignalingToParent(*this)) {
    if (Status proxied = postWidgetAction("pause-signaling", ""); !proxied.ok()) {
      logLine("widget pause-signaling proxy failed:", proxied.error());
    }
    return;
  }
  std::function<void(std::uint32_t)> report;
  std::string derived;
  {
    std::lock_guard lock(mu);
    // Must be set before the connection is closed: the loop would otherwise find no pause after
    // the closed read and dial again.
    signalingPaused = true;
    report = reportSvcStatus;
    derived = deviceID;
  }
  // "offline" goes out before the connection is closed, so that it always precedes the
  // "error" the connection loop reports for the closed connection.
  emit("state:update", Json(shownState(derived, "offline")));
  closeSignalingConnection();
  if (report) report(kServicePaused);
}

// Does not dial: it clears the flag, shows "idle", and leaves the connection loop to find the
// change at its next poll.
void App::ResumeSignaling() {
  if (relaysSignalingToParent(*this)) {
    if (Status proxied = postWidgetAction("resume-signaling", ""); !proxied.ok()) {
      logLine("widget resume-signaling proxy failed:", proxied.error());
    }
    return;
  }
  std::function<void(std::uint32_t)> report;
  std::string derived;
  {
    std::lock_guard lock(mu);
    signalingPaused = false;
    // Copied under mu and called after its release; an empty function means there is no service
    // status to report.
    report = reportSvcStatus;
    derived = deviceID;
  }
  emit("state:update", Json(shownState(derived, "idle")));
  if (report) report(kServiceRunning);
}

// A widget asks its parent, and whatever goes wrong on the way (no answer, a timeout, an
// unreadable body) counts as not paused. Without a parent the local flag is the answer.
bool App::IsSignalingPaused() {
  std::string controlSocket;
  {
    std::lock_guard lock(mu);
    if (!widgetMode || widgetControlSocket.empty()) return signalingPaused;
    controlSocket = trimSpace(widgetControlSocket);
  }
  if (controlSocket.empty()) return false;
  auto response = ownerRequest(controlSocket, "GET", "/widget/is-paused", "", kWidgetQueryTimeout);
  if (!response.ok()) {
    logLine("widget is-paused check failed:", response.error());
    return false;
  }
  try {
    const Json answer = Json::parse(response->body);
    const auto paused = answer.find("paused");
    // The order of the tests matters: the iterator is used only once it is known to point at a
    // member. Only a boolean true counts, so {"paused": 1} gives false.
    return answer.is_object() && paused != answer.end() && paused->is_boolean() &&
           paused->get<bool>();
  } catch (const Json::exception&) {
    return false;
  }
}

void App::StopService() {
  if (relaysSignalingToParent(*this)) {
    if (Status proxied = postWidgetAction("stop-service", ""); !proxied.ok()) {
      logLine("widget stop-service proxy failed:", proxied.error());
    }
    return;
  }
  std::lock_guard lock(mu);
  serviceStopChan.request_stop();  // a second call finds it stopped and does nothing
}

}  // namespace parlune
