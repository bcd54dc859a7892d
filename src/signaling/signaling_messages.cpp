// Signaling messages and the session state they drive: the send operations (with their
// wait for the connection and the widget's relay), the handling of every received type,
// and the session operations of the user interface.

#include <chrono>
#include <optional>
#include <thread>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "identity/device_code.h"
#include "identity/device_identity.h"
#include "signaling/peer_refusal.h"
#include "signaling/signaling_client.h"
#include "signaling/signaling_connection.h"
#include "signaling/signaling_message.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr auto kSessionSendWait = 30s;  // offer, answer, candidate
constexpr auto kControlSendWait = 5s;   // disconnect, error
constexpr auto kReadyPoll = 100ms;

struct SignalingReady {
  std::shared_ptr<SignalingConnection> conn;
  std::string myID;
};

// Waits until a connection exists and the own code is known.
Result<SignalingReady> waitSignalingReady(App& app, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool connected = false;
  for (;;) {
    {
      std::lock_guard lock(app.mu);
      connected = app.sigConn != nullptr;
      if (connected && !app.myID.empty()) return SignalingReady{app.sigConn, app.myID};
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kReadyPoll);
  }
  return Error(connected ? "henuz kimlik alinmadi" : "signaling server'a bagli degilsiniz");
}

Status writeSignal(App& app, const SignalingReady& ready, const SignalingMessage& message) {
  std::lock_guard write(app.sigWriteMu);
  auto text = encodeSignalingMessage(message);
  if (!text.ok()) return Error(text.error());
  return ready.conn->writeText(text.value());
}

Status sendSignal(App& app, const char* type, const std::string& peerID, const std::string& payload,
                  std::chrono::milliseconds wait) {
  auto ready = waitSignalingReady(app, wait);
  if (!ready.ok()) return Error(ready.error());
  return writeSignal(app, ready.value(),
                     SignalingMessage{type, ready->myID, sanitizeDeviceID(peerID), payload});
}

// The payload as a JSON value for an event: null when the message had none.
Json payloadValue(const std::string& raw) {
  if (raw.empty()) return nullptr;
  try {
    return Json::parse(raw);
  } catch (const Json::exception&) {
    return raw;  // relayed texts that are not JSON reach the interface as they are
  }
}

Json senderAndPayload(const std::string& from, const std::string& payload) {
  Json event = Json::object();
  event["from"] = from;
  event["payload"] = payloadValue(payload);
  return event;
}

// A text member of a JSON object: empty when it is missing or null, nothing when it is of
// another type.
std::optional<std::string> textMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// What the viewer's page needs to ask for the password and prove it: the reason, and the
// share of the host's run when the host sent one ({"reason", "spake2": {"share"}}). The
// share reveals nothing about the password; anything else the host put in its error stays
// out. Without a share (or with one that is no text) the page offers without a proof, and
// the host's refusal of that brings one.
Json passwordErrorEvent(const std::string& reason, const Json& error) {
  Json event{{"reason", reason}};
  if (const auto spake2 = error.find("spake2"); spake2 != error.end() && spake2->is_object()) {
    if (const auto share = textMember(*spake2, "share"); share && !share->empty()) {
      event["spake2"] = Json{{"share", *share}};
    }
  }
  return event;
}

// Tells the peer (or, from a widget, the owner) that the session ends, then ends it here.
// reason: empty for an ordinary end; otherwise sent as the payload {"reason": reason}.
void endSessionWithPeer(App& app, const std::string& peerID, const std::string& reason) {
  std::string code = sanitizeDeviceID(peerID);
  if (code.empty()) {
    std::lock_guard lock(app.mu);
    code = app.state.PeerID;
  }
  if (relaysSignalingToParent(app)) {
    if (Status proxied = app.postWidgetAction("disconnect", code); !proxied.ok()) {
      logLine("widget disconnect proxy failed:", proxied.error());
    }
  } else if (!code.empty()) {
    const std::string payload = reason.empty() ? "" : Json{{"reason", reason}}.dump();
    if (Status sent = sendSignal(app, "disconnect", code, payload, kControlSendWait); !sent.ok()) {
      logLine("disconnect signal failed:", sent.error());
    }
  }
  app.endSessionHere(Json(nullptr));
}

// Back to "idle" without a peer; the own code and the audio flag stay.
void endSessionLocked(ConnectionState& state) {
  state.Connected = false;
  state.Status = "idle";
  state.PeerID.clear();
  state.Role.clear();
  state.Error.clear();
}

}  // namespace

Status App::SendOffer(const std::string& peerID, const std::string& payload) {
  const std::string to = sanitizeDeviceID(peerID);
  {
    // An offer to the own code would come back here as an incoming request for a session
    // with itself; it is refused before it leaves.
    std::lock_guard lock(mu);
    if (!to.empty() && to == myID) return Error("kendi cihaz kodunuza baglanamazsiniz");
  }
  auto ready = waitSignalingReady(*this, kSessionSendWait);
  if (!ready.ok()) return Error(ready.error());
  ConnectionState copy;
  {
    std::lock_guard lock(mu);
    state.Status = "connecting";
    state.PeerID = to;
    state.Role = "viewer";
    copy = state;
  }
  // The viewer's interface shows the wait for the host from here on.
  emit("state:update", Json(copy));
  return writeSignal(*this, ready.value(), SignalingMessage{"offer", ready->myID, to, payload});
}

Status App::SendAnswer(const std::string& peerID, const std::string& payload) {
  if (relaysSignalingToParent(*this)) return postWidgetSignal("answer", peerID, payload);
  auto ready = waitSignalingReady(*this, kSessionSendWait);
  if (!ready.ok()) return Error(ready.error());
  const std::string to = sanitizeDeviceID(peerID);
  logf("Answer gonderiliyor: %s -> %s", ready->myID, to);
  Status written =
      writeSignal(*this, ready.value(), SignalingMessage{"answer", ready->myID, to, payload});
  if (!written.ok()) logLine("Answer gonderilemedi:", written.error());
  return written;
}

Status App::SendICECandidate(const std::string& peerID, const std::string& payload) {
  if (relaysSignalingToParent(*this)) return postWidgetSignal("ice-candidate", peerID, payload);
  return sendSignal(*this, "ice-candidate", peerID, payload, kSessionSendWait);
}

Status App::SendSignalingError(const std::string& peerID, const std::string& payload) {
  return sendSignal(*this, "error", peerID, payload, kControlSendWait);
}

Status App::sendDisconnectSignal(const std::string& peerID) {
  return sendSignal(*this, "disconnect", peerID, "", kControlSendWait);
}

void App::handleSignalingMessage(const std::string& type, const std::string& from,
                                 const std::string& /*to*/, const std::string& payload) {
  if (type == "welcome") {
    auto members = decodeTextObject(payload);
    if (!members.ok()) {
      logLine("Welcome payload parse error:", members.error());
      return;
    }
    ConnectionState copy;
    std::string code;
    {
      std::lock_guard lock(mu);
      code = sanitizeDeviceID((*members)["id"]);
      if (code.empty()) code = deviceID;
      myID = code;
      if (Status stored = persistInstallDeviceCode(code); !stored.ok()) {
        logLine("device code persist failed:", stored.error());
      }
      logf("Cihaz bağlantı kodu: %s", code);
      // A welcome follows every reconnection. A session that is up runs peer to peer and
      // outlives the signaling connection, so it keeps its state (a service widget ends
      // itself when its owner's state stops saying connected); anything else starts anew.
      if (state.Connected || state.Status == "connected") {
        state.MyID = code;
      } else {
        state = ConnectionState{};
        state.MyID = code;
        state.Status = "idle";
      }
      copy = state;
    }
    logf("Kimlik alındı: %s", code);
    emit("state:update", Json(copy));
  } else if (type == "offer") {
    if (serviceMode) {
      logf("Service offer alındı: %s", from);
      handleServiceOffer(from, payload);
      return;
    }
    logf("Gelen bağlantı isteği: %s", from);
    ConnectionState copy;
    {
      std::lock_guard lock(mu);
      state.Status = "connecting";
      state.PeerID = from;
      state.Role = "host";
      copy = state;
    }
    emit("state:update", Json(copy));
    emit("signaling:offer", senderAndPayload(from, payload));
    announceIncomingRequest(from);
  } else if (type == "answer") {
    logf("Answer alındı: %s", from);
    emit("signaling:answer", senderAndPayload(from, payload));
  } else if (type == "ice-candidate") {
    if (serviceMode) {
      handleServiceICECandidate(from, payload);
      return;
    }
    logf("ICE candidate alındı: %s", from);
    emit("signaling:ice", senderAndPayload(from, payload));
  } else if (type == "disconnect") {
    logf("Disconnect alindi: %s", from);
    Json event{{"from", from}};
    // The reason tells the viewer why its request ended ("rejected": the host refused it).
    // Peers that send none, or something unreadable, end the session all the same.
    if (auto members = decodeTextObject(payload); members.ok()) {
      if (const std::string reason = (*members)["reason"]; !reason.empty()) {
        event["reason"] = reason;
      }
    }
    endSessionHere(event);
  } else if (type == "error") {
    // An error whose reason or code is not a text is not one this program sent: ignored.
    const Json error = payloadValue(payload);
    if (!error.is_object()) return;
    const auto reasonText = textMember(error, "reason");
    const auto id = textMember(error, "id");
    if (!reasonText || !id) return;
    const std::string& reason = *reasonText;
    std::string shown;
    if (reason == "peer_not_found") {
      shown = goFormat("'%s' ID'li kullanici bulunamadi.", *id);
    } else if (reason == "password_required") {
      shown = "Şifre gerekli (Servis bağlantısı için şifre girmelisiniz).";
    } else if (reason == "invalid_password") {
      shown = "Geçersiz şifre (Servis bağlantı şifresi hatalı).";
    } else {
      return;
    }
    ConnectionState copy;
    {
      std::lock_guard lock(mu);
      state.Status = "error";
      state.Error = shown;
      copy = state;
    }
    emit("state:update", Json(copy));
    if (reason != "peer_not_found") {
      emit("signaling:password_error", passwordErrorEvent(reason, error));
    }
  }
}

void App::SetConnected(const std::string& peerID, const std::string& role) {
  const std::string code = sanitizeDeviceID(peerID);
  ConnectionState copy;
  {
    std::lock_guard lock(mu);
    state.Connected = true;
    state.Status = "connected";
    state.PeerID = code;
    state.Role = role;
    copy = state;
  }
  rememberRecentDevice(code, role);
  emit("state:update", Json(copy));
  if (relaysSignalingToParent(*this)) {
    if (Status proxied = postWidgetSignal("connected", code, ""); !proxied.ok()) {
      logLine("widget connected proxy failed:", proxied.error());
    }
  }
  writeConnectionCodecLog(code, role);
}

void App::disconnectWithPeer(const std::string& peerID) {
  endSessionWithPeer(*this, peerID, "");
}

void rejectPeer(App& app, const std::string& peerID) {
  endSessionWithPeer(app, peerID, kRejectedReason);
}

void App::endSessionHere(const Json& event) {
  StopScreenStream();
  closeServicePeer();
  const bool widgetClosed = closeWidgetProcess();
  ConnectionState copy;
  {
    std::lock_guard lock(mu);
    endSessionLocked(state);
    copy = state;
  }
  emit("state:update", Json(copy));
  emit("signaling:disconnect", event);
  if (widgetClosed) showAndRestoreMainWindow();
}

void App::Disconnect() {
  disconnectWithPeer("");
}

void App::DisconnectPeer(const std::string& peerID) {
  disconnectWithPeer(peerID);
}

ConnectionState App::GetState() {
  std::lock_guard lock(mu);
  return state;
}

void App::OnDataChannelOpen(const std::string& role) {
  if (role == "host") startScreenStream();
}

void App::OnDataChannelMessage(const std::string& text) {
  emit("screen:frame", Json(text));
}

}  // namespace parlune
