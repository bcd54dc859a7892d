// The service's side of an unattended session: the password proof on every offer, the
// start of the service widget that answers it (or the hand-on of a relay-only offer to
// the widget already running for that viewer), the viewer's candidates, and the close of
// the service peer. The service itself never holds a peer connection.

#include "session/service_webrtc.h"

#include <openssl/crypto.h>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "core/text.h"
#include "identity/device_code.h"
#include "identity/local_crypto.h"
#include "identity/spake2.h"
#include "service/password_guess_limit.h"
#include "service/service_host.h"
#include "service/service_password.h"
#include "session/offer_proof.h"
#include "session/service_offer.h"

namespace parlune {
namespace {

Json stateJson(const ConnectionState& state) {
  return Json(state);
}

// The scalar of the stored password for proofs to this host. With no password stored it is
// stretched from random bytes instead: no viewer can prove knowledge of it, and the refusal
// looks the same as with a password, so it does not tell whether one is set.
Result<std::string> passwordScalarOf(App& app, const std::string& hostCode) {
  std::string password = app.serviceCalls && app.serviceCalls->storedPassword
                             ? app.serviceCalls->storedPassword()
                             : GetServicePassword();
  if (password.empty()) {
    auto random = randomBytes(32);
    if (!random.ok()) return Error(random.error());
    return spake2PasswordScalar(random.value(), offerPasswordSalt(hostCode));
  }
  auto scalar = spake2PasswordScalar(password, offerPasswordSalt(hostCode));
  OPENSSL_cleanse(password.data(), password.size());
  return scalar;
}

// A fresh run for the viewer's next proof; its share goes out with the refusal.
Result<std::string> startProofRun(App& app, const std::string& peer) {
  std::string hostCode;
  {
    std::lock_guard lock(app.mu);
    hostCode = app.myID;
  }
  auto w = passwordScalarOf(app, hostCode);
  if (!w.ok()) return Error(w.error());
  auto share = app.pendingProofs->start(peer, w.value(), hostCode, OfferThrottle::Clock::now());
  OPENSSL_cleanse(w.value().data(), w.value().size());
  return share;
}

Status launchServiceWidget(App& app, const std::vector<std::string>& args) {
  if (app.serviceCalls && app.serviceCalls->launchUserSession) {
    return app.serviceCalls->launchUserSession(args);
  }
  return launchUserSessionProcess(args);
}

// The viewer learns only that the proof was missing or wrong, and gets the share of a fresh
// run to prove against. Refusals are answered at a bounded rate; the rest are dropped
// unanswered, so a flood of offers can neither make the service exceed the signaling
// server's message limit nor fill its log, and only an answered refusal costs the reading of
// the password and the computing of its scalar.
void refuseOffer(App& app, const std::string& peer, bool proofOffered, const char* why) {
  if (!app.offerThrottle->mayAnswerRefusal(OfferThrottle::Clock::now())) return;
  logf(why, peer);
  Json reason{{"reason", proofOffered ? "invalid_password" : "password_required"}};
  if (auto share = startProofRun(app, peer); share.ok()) {
    reason["spake2"] = Json{{"share", base64Encode(share.value())}};
  } else {
    logLine("[Service] password proof not started:", share.error());
  }
  if (Status sent = app.SendSignalingError(peer, reason.dump()); !sent.ok()) {
    logLine("[Service] signaling error send failed:", sent.error());
  }
}

std::shared_ptr<PasswordGuessLimit> passwordGuessLimitOf(App& app) {
  std::lock_guard lock(app.mu);
  if (!app.passwordGuessLimit) {
    auto path = passwordGuessStatePath();
    if (!path.ok()) logLine("[Service] password guess count kept in memory only:", path.error());
    app.passwordGuessLimit =
        std::make_shared<PasswordGuessLimit>(path.ok() ? path.value() : std::filesystem::path());
  }
  return app.passwordGuessLimit;
}

void logIfFailed(const Status& status, const char* what) {
  if (!status.ok()) logLine(what, status.error());
}

// The proof check with the guessing protection in front of it: the limits per device code
// and per minute (in memory) and the installation's limit (kept across restarts). A failed
// proof is a wrong guess at the password; a missing one is no guess, but it is refused and
// counted against its own code all the same.
bool offerPasswordAccepted(App& app, const std::string& peer, const ServiceOfferPayload& offer) {
  const auto now = OfferThrottle::Clock::now();
  const auto wallNow = PasswordGuessLimit::Clock::now();
  const std::shared_ptr<PasswordGuessLimit> guessLimit = passwordGuessLimitOf(app);
  if (app.offerThrottle->blocked(peer, now) || guessLimit->blocked(wallNow)) {
    refuseOffer(app, peer, true,
                "[Service] offer refused unchecked (too many wrong passwords): %s");
    return false;
  }
  const bool proofOffered = offer.Proof.offered();
  if (proofOffered && app.pendingProofs->accepts(peer, offer.Proof, offer.Description.sdp, now)) {
    app.offerThrottle->recordSuccess(peer);
    logIfFailed(guessLimit->recordRightGuess(), "[Service] password guess count not cleared:");
    return true;
  }
  app.offerThrottle->recordFailure(
      peer, now,
      proofOffered ? OfferThrottle::Refused::WrongPassword : OfferThrottle::Refused::NoPassword);
  if (proofOffered) {
    logIfFailed(guessLimit->recordWrongGuess(wallNow), "[Service] password guess count not saved:");
  }
  refuseOffer(app, peer, proofOffered, "[Service] Sifre doğrulaması basarisiz veya eksik: %s");
  return false;
}

}  // namespace

Status WebRtcAudioSink::writeSample(std::span<const std::uint8_t> pcmu,
                                    std::chrono::microseconds duration) {
  return track_->writeSample(
      std::string_view(reinterpret_cast<const char*>(pcmu.data()), pcmu.size()), duration);
}

ServicePeer::~ServicePeer() {
  // The tasks go first: the candidate polling uses the connection.
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(tasksMu_);
    closing_ = true;
    tasks.swap(tasks_);
  }
  for (std::jthread& task : tasks) task.request_stop();
  tasks.clear();  // joins each
  pc.reset();     // no callback runs after this
}

void ServicePeer::adoptTask(std::jthread task) {
  std::lock_guard lock(tasksMu_);
  // A callback that runs while the record goes starts nothing that would outlive it: the
  // task is stopped and joined right here.
  if (closing_) {
    task.request_stop();
    return;
  }
  tasks_.push_back(std::move(task));
}

void App::handleServiceOffer(const std::string& from, const std::string& payload) {
  const std::string peer = sanitizeDeviceID(from);
  if (peer.empty()) {
    logLine("[Service] offer peer id bos");
    return;
  }
  auto offer = decodeServiceOfferPayload(payload);
  if (!offer.ok()) {
    logLine("[Service] offer unmarshal error:", offer.error());
    return;
  }
  if (!offerPasswordAccepted(*this, peer, offer.value())) return;

  // The widget gets the offer without its proof, and answers it without asking the user.
  offer->RequireConsent = false;
  const std::string forwarded = encodeServiceOfferPayload(offer.value());
  const std::string mode = normalizeServiceMode(offer->Mode);

  std::string previousPeer;
  std::string previousStatus;
  std::string controlSocket;
  ConnectionState copy;
  {
    std::lock_guard lock(mu);
    previousPeer = state.PeerID;
    previousStatus = state.Status;
    state.Status = "connecting";
    state.PeerID = peer;
    state.Role = "host";
    copy = state;
    controlSocket = widgetControlSocket;
  }
  if (hasUIContext()) emit("state:update", stateJson(copy));

  if (mode == "tcp" && !controlSocket.empty() && sanitizeDeviceID(previousPeer) == peer &&
      (previousStatus == "connecting" || previousStatus == "connected")) {
    logf("[Service] TCP fallback offer mevcut widget'a iletiliyor: %s", peer);
    Status handedOn = postWidgetSignal("offer", peer, forwarded);
    if (handedOn.ok()) return;
    logLine("[Service] TCP fallback widget signal error:", handedOn.error());
  }

  if (controlSocket.empty()) {
    if (Status started = startWidgetControlServer(); !started.ok()) {
      logLine("[Service] widget control server error:", started.error());
      return;
    }
    controlSocket = currentWidgetControlSocket();
  }

  logf("[Service] %s offer servis widget'ina aktariliyor: %s", toUpperASCII(mode), peer);
  // Every local user can read a command line: the widget collects the offer from this
  // process over the control socket instead (GET /widget/offer).
  {
    std::lock_guard lock(mu);
    widgetLaunchOffers[peer] = forwarded;
  }
  const std::vector<std::string> args = {
      "--widget", "--widget-control-socket", controlSocket, "--widget-peer", peer, "--widget-role",
      "host",     "--widget-offer-from",     peer};
  if (Status launched = launchServiceWidget(*this, args); !launched.ok()) {
    logLine("[Service] widget launch error:", launched.error());
    {
      std::lock_guard lock(mu);
      state.Status = "error";
      state.Error = launched.error();
      copy = state;
    }
    if (hasUIContext()) emit("state:update", stateJson(copy));
  }
}

void App::handleServiceICECandidate(const std::string& from, const std::string& payload) {
  const std::string peer = sanitizeDeviceID(from);
  std::shared_ptr<ServicePeer> current;
  bool remoteDescSet = false;
  {
    std::lock_guard lock(mu);
    current = servicePeer;
    if (!current || !current->pc || current->peerID != peer) {
      servicePendingICE[peer].push_back(payload);
      logf("[Service] ICE bufferlandi (peer hazir degil): %s", peer);
      return;
    }
    remoteDescSet = current->remoteDescSet;
  }
  auto candidate = parseIceCandidateInit(payload);
  if (!candidate.ok()) {
    logLine("[Service] ICE parse error:", candidate.error());
    return;
  }
  if (remoteDescSet) {
    if (Status added = current->pc->addIceCandidate(candidate.value()); !added.ok()) {
      logLine("[Service] ICE add error:", added.error());
    }
    return;
  }
  std::lock_guard lock(mu);
  if (servicePeer != current) return;
  current->pendingICE.push_back(candidate.value());
  logf("[Service] ICE bufferlandi (remote desc bekleniyor): %s", peer);
}

void App::closeServicePeer() {
  bool capturing = false;
  {
    std::lock_guard lock(mu);
    capturing = audioStreamingActive || audioCancel;
  }
  // Sound goes with its track; with nothing captured there is nothing to stop or report.
  if (capturing) stopAudioStream();
  std::shared_ptr<ServicePeer> previous;
  {
    std::lock_guard lock(mu);
    previous.swap(servicePeer);
  }
  if (!previous || !previous->pc) return;
  // close() runs the connection's close reports (stream stop, state) before it returns;
  // no lock is held here, since those reports take mu.
  previous->pc->close();
}

}  // namespace parlune
