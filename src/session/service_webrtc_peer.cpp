// The service widget's peer: answers the viewer's offer with this process's own peer
// connection and serves the session on it (meta message, screen stream straight onto
// the data channel, input, clipboard, statistics and the PCMU track). Runs on a task of
// the caller's own; the connection's callbacks run on its event task and touch shared
// state only under App::mu.

#include <functional>
#include <thread>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "screen/chunked_sender.h"
#include "service/service_password.h"
#include "session/clipboard_sync.h"
#include "session/datachannel_protocol.h"
#include "session/service_offer.h"
#include "session/service_webrtc.h"

namespace parlune {
namespace {

// Answers a viewer's offer and ties the session to the peer connection made for it.
// startWidgetOfferSession parses the payload and hands it to handleServiceOfferInProcess, which
// replaces the old record, registers the handlers, applies the offer, feeds in the waiting
// candidates and sends the answer, in that order. The session itself starts later, when the
// viewer's data channel arrives: attachChannel sets its callbacks and onChannelOpen starts the
// clipboard watch, the statistics and the screen stream. State changes made here are copied under
// App::mu and emitted after it is released, so the UI event never runs under the lock.
void publishState(App& app, const std::function<void(ConnectionState&)>& change) {
  ConnectionState copy;
  {
    std::lock_guard lock(app.mu);
    change(app.state);
    copy = app.state;
  }
  if (app.hasUIContext()) app.emit("state:update", Json(copy));
}

void failPeer(App& app, const std::string& error) {
  publishState(app, [&](ConnectionState& state) {
    state.Status = "error";
    state.Error = error;
  });
}

// Most of these actions hold App by reference, so App must outlive the channel callbacks that keep
// them.
ControlActions serviceControlActions(App& app) {
  ControlActions actions;
  actions.handleInput = [&app](const std::string& json) { return app.HandleRemoteInput(json); };
  actions.setTargetHeight = [&app](int height) { app.SetTargetHeight(height); };
  actions.screenConfig = [&app] { return app.GetScreenConfig(); };
  actions.setScreenConfig = [&app](int fps, int quality) { app.SetScreenConfig(fps, quality); };
  actions.setBitDepth = [&app](int depth) { app.SetBitDepth(depth); };
  actions.setDisplayIndex = [&app](int index) { app.SetDisplayIndex(index); };
  actions.displayInfo = [&app] { return Json(app.GetDisplayInfo()); };
  actions.startAudio = [&app] { app.startAudioStream(); };
  actions.stopAudio = [&app] { app.stopAudioStream(); };
  actions.saveServicePassword = [](const std::string& password) {
    return setNewServicePassword(password);
  };
  // The size limit is read once, when the actions are built; a later change of the setting does
  // not reach this reader.
  actions.clipboardReader = std::make_shared<ClipboardPartReader>(settings().clipboardMaxBytes);
  actions.receiveClipboard = [&app](const ClipboardContent& content) {
    return app.takeViewerClipboard(content);
  };
  return actions;
}

// Whether `record` is still the process's current service peer with a connection. Reads
// only the pointer, so that no task of the record ever holds it.
bool isCurrentPeer(App& app, const ServicePeer* record) {
  // The pointer is compared first and followed only when it matches, so a task whose record was
  // replaced never reads through it. While it matches, App owns the record and the held lock keeps
  // it from being swapped out.
  std::lock_guard lock(app.mu);
  return app.servicePeer.get() == record && record->pc != nullptr;
}

// Sends the display information first, then starts the tasks that belong to the record, and starts
// the screen stream last, so the viewer gets the meta message ahead of the first frame.
void onChannelOpen(App& app, const std::weak_ptr<ServicePeer>& weak,
                   const std::shared_ptr<WebRtcDataChannel>& channel) {
  logLine("[Service] DataChannel acildi");
  (void)channel->sendText(metaMessage(Json(app.GetDisplayInfo())));
  // A record that has already gone means this connection was replaced, so no task or stream is
  // started for it.
  std::shared_ptr<ServicePeer> record = weak.lock();
  if (!record) return;
  record->adoptTask(startClipboardWatch(app, channel));
  // The frame counter and the held-back frames sit behind shared pointers because a std::function
  // may be copied; copies of the sender must go on with the same count, not each with its own from
  // 0.
  auto frameId = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto heldBack = std::make_shared<HeldBackFrames>();
  // The ticker gets a bare pointer because the record owns the ticker's thread; a shared pointer
  // in it would keep the record alive for good.
  const ServicePeer* raw = record.get();
  record->adoptTask(startStatsTicker(app, [&app, raw] { return isCurrentPeer(app, raw); }));
  record.reset();  // the stream below must not keep the record alive
  FrameSender sender = [&app, channel, frameId, heldBack](std::string_view frame) {
    return sendFrameWithAdaptation(app, *channel, frame, *frameId, *heldBack);
  };
  StatusCallback status = [channel](const std::string& type, const std::string& message) {
    Json report;
    try {
      report = Json(ScreenStreamStatus{type, message});
      (void)channel->sendText(streamStatusMessage(report));
    } catch (const Json::exception&) {
      // a message that is not valid text is not worth a report
    }
  };
  app.startScreenStreamWithSender(std::move(sender), std::move(status));
}

void attachChannel(App& app, const std::weak_ptr<ServicePeer>& weak,
                   const std::shared_ptr<WebRtcDataChannel>& channel) {
  logLine("[Service] DataChannel alindi:", channel->label());
  // The callbacks hold the channel; the connection releases them when it closes.
  channel->onOpen([&app, weak, channel] { onChannelOpen(app, weak, channel); });
  // Built once per channel and shared by copies of the message callback, so that every message of
  // the channel meets the same clipboard reader.
  auto actions = std::make_shared<ControlActions>(serviceControlActions(app));
  channel->onMessage([channel, actions](const DataChannelMessage& message) {
    dispatchServiceMessage(message.data, *channel, *actions);
  });
  channel->onClose([&app] {
    logLine("[Service] DataChannel kapandi");
    app.StopScreenStream();
  });
}

// Only for the log: when no pair is known yet, nothing is written.
void logSelectedPair(WebRtcPeer& pc) {
  auto pair = pc.selectedCandidatePair();
  if (!pair.ok()) return;
  logf("[Service] ICE selected pair: local=%s/%s remote=%s/%s", pair->local.type,
       pair->local.transport, pair->remote.type, pair->remote.transport);
}

// The callbacks take copies of the peer code and mode and a weak pointer to the record. The record
// owns the connection and the connection keeps the callbacks, so a strong pointer here would close
// a circle and neither would be freed.
void registerHandlers(App& app, const std::shared_ptr<ServicePeer>& record) {
  WebRtcPeer& pc = *record->pc;
  const std::string peer = record->peerID;
  const std::string mode = record->mode;
  std::weak_ptr<ServicePeer> weak = record;

  pc.onIceCandidate([&app, peer, mode](const IceCandidateInit& candidate) {
    if (candidate.candidate.empty()) return;  // the end of gathering is logged below
    const std::string json = candidate.toJson();
    logf("[Service] ICE [%s] gonderiliyor: %s/%s", mode, candidate.type(), candidate.candidate);
    // A candidate that can't be sent is only logged; the others may still be enough to connect.
    if (Status sent = app.SendICECandidate(peer, json); !sent.ok()) {
      logLine("[Service] ICE send error:", sent.error());
    }
  });
  pc.onIceConnectionStateChange([&app, weak](IceConnectionState state) {
    logf("[Service] ICE state: %s", std::string(toString(state)));
    // Both states count as connected, so a connection that passes through Connected and then
    // Completed logs its pair twice.
    if (state != IceConnectionState::Connected && state != IceConnectionState::Completed) return;
    if (auto record = weak.lock(); record && record->pc) logSelectedPair(*record->pc);
  });
  pc.onIceGatheringStateChange([mode](IceGatheringState state) {
    logf("[Service] ICE gathering state: %s", std::string(toString(state)));
    if (state == IceGatheringState::Complete) logf("[Service] ICE gathering tamamlandi [%s]", mode);
  });
  pc.onSignalingStateChange([](SignalingState state) {
    logf("[Service] signaling state: %s", std::string(toString(state)));
  });
  // Connected marks this side as host; Failed and Closed stop the stream and show the error.
  // Disconnected is only logged, because ICE can recover from it.
  pc.onConnectionStateChange([&app, peer](PeerConnectionState state) {
    logf("[Service] PC state: %s", std::string(toString(state)));
    if (state == PeerConnectionState::Connected) {
      app.SetConnected(peer, "host");
    } else if (state == PeerConnectionState::Failed || state == PeerConnectionState::Closed) {
      app.StopScreenStream();
      publishState(app, [](ConnectionState& s) {
        s.Connected = false;
        s.Status = "error";
        s.Error = "Bağlantı kesildi";
      });
    }
  });
  pc.onDataChannel([&app, weak](std::shared_ptr<WebRtcDataChannel> channel) {
    attachChannel(app, weak, channel);
  });
}

}  // namespace

void App::handleServiceOfferInProcess(const std::string& peerID, const std::string& mode,
                                      const SessionDescription& description) {
  closeServicePeer();
  // The error text is cleared as well, so that a message from an earlier session does not stay
  // beside the new "connecting" state.
  publishState(*this, [&](ConnectionState& s) {
    s.Connected = false;
    s.Status = "connecting";
    s.PeerID = peerID;
    s.Role = "host";
    s.Error.clear();
  });

  auto created = WebRtcPeer::create(serviceRtcConfiguration(mode));
  if (!created.ok()) {
    logLine("[Service] peer connection error:", created.error());
    failPeer(*this, created.error());
    return;
  }
  auto record = std::make_shared<ServicePeer>(peerID, mode);
  record->pc = std::move(created.value());
  WebRtcPeer& pc = *record->pc;

  // The track has to be added before the answer is created, or the answer would not offer sound. A
  // failure here is not fatal: audioTrack stays null and the session runs silent.
  if (isAudioCaptureEnabled()) {
    auto track = pc.addAudioTrack();
    if (!track.ok()) {
      logLine("[Service] audio track error:", track.error());
    } else {
      record->audioTrack = std::make_shared<WebRtcAudioSink>(track.value());
    }
  }

  std::vector<std::string> rawCandidates;
  {
    // Taking the early candidates and publishing the record happen under one lock, so other code
    // that holds mu sees either both done or neither.
    std::lock_guard lock(mu);
    if (auto found = servicePendingICE.find(peerID); found != servicePendingICE.end()) {
      rawCandidates = std::move(found->second);
      servicePendingICE.erase(found);
    }
    servicePeer = record;
    // Installed once per process. It looks up servicePeer at each call, so it also serves later
    // peers and gives null when there is none.
    if (!currentAudioTrack) {
      // Called with mu held (by startAudioStream).
      currentAudioTrack = [this]() -> std::shared_ptr<AudioTrackSink> {
        return servicePeer ? servicePeer->audioTrack : nullptr;
      };
    }
  }

  startServiceWidgetIcePolling(record);
  // The handlers must be in place before the offer is applied, since reports can follow from that
  // step on.
  registerHandlers(*this, record);

  if (Status applied = pc.setRemoteDescription(description); !applied.ok()) {
    logLine("[Service] set remote description error:", applied.error());
    pc.close();
    return;
  }

  // Setting remoteDescSet and emptying pendingICE belong under the same lock, so that no candidate
  // is left in the list after the flag is up. Early ones are appended behind those already there:
  // with c3 in pendingICE and c1, c2 in rawCandidates, buffered becomes c3, c1, c2. Text that does
  // not parse is dropped.
  std::vector<IceCandidateInit> buffered;
  {
    std::lock_guard lock(mu);
    record->remoteDescSet = true;
    for (const std::string& raw : rawCandidates) {
      if (auto candidate = parseIceCandidateInit(raw); candidate.ok()) {
        record->pendingICE.push_back(std::move(candidate.value()));
      }
    }
    buffered.swap(record->pendingICE);
  }
  // Added with mu released, because the connection's callbacks take that lock too. One bad
  // candidate does not end the session.
  for (const IceCandidateInit& candidate : buffered) {
    if (Status added = pc.addIceCandidate(candidate); !added.ok()) {
      logLine("[Service] buffered ICE add error:", added.error());
    }
  }

  auto answer = pc.createAnswer();
  if (!answer.ok()) {
    logLine("[Service] create answer error:", answer.error());
    pc.close();
    return;
  }
  // Setting the local description starts ICE gathering, so candidates may go out through
  // onIceCandidate before the answer below is sent.
  if (Status set = pc.setLocalDescription(answer.value()); !set.ok()) {
    logLine("[Service] set local description error:", set.error());
    pc.close();
    return;
  }
  std::string answerJson;
  // Json's dump throws on text that is not valid UTF-8.
  try {
    answerJson = Json{{"type", answer->type}, {"sdp", answer->sdp}}.dump();
  } catch (const Json::exception& e) {
    logLine("[Service] answer marshal error:", e.what());
    pc.close();
    return;
  }
  if (Status sent = SendAnswer(peerID, answerJson); !sent.ok()) {
    logLine("[Service] answer send error:", sent.error());
    return;
  }
  logf("[Service] %s answer gonderildi: %s", toUpperASCII(mode), peerID);
}

// A failed directory load is logged and the session goes on; an offer that does not parse ends
// here, before a peer is created.
void App::startWidgetOfferSession() {
  // This process keeps no device directory of its own otherwise; its audio setting decides
  // whether the answer carries sound.
  if (Status loaded = loadDeviceDirectory(); !loaded.ok()) {
    logLine("[Widget] device directory load failed:", loaded.error());
  }
  auto offer = parseServiceOffer(widgetOfferPayload);
  if (!offer.ok()) {
    logLine("[Widget] offer parse hatası:", offer.error());
    return;
  }
  logf("[Widget] Servis peer oturumu baslatiliyor: mode=%s peer=%s", offer->mode, widgetPeerID);
  handleServiceOfferInProcess(widgetPeerID, offer->mode, offer->description);
}

}  // namespace parlune
