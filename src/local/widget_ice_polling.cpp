// The service widget's collection of the viewer's candidates: the service buffers every
// candidate the viewer sends (it has no peer connection of its own), and the widget
// fetches them every 300 ms for as long as its service peer is current.
//
// The same poll carries a relay-only renegotiation offer that the service holds for this
// widget (the viewer's TCP fallback): the widget answers it with a new service peer, which
// takes over the candidates of that poll.

#include <condition_variable>
#include <thread>

#include "app/app.h"
#include "core/logging.h"
#include "local/widget_client.h"
#include "session/service_offer.h"
#include "session/service_webrtc.h"

namespace parlune {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(300);

bool waitTick(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stop, kPollInterval, [] { return false; });
  return !stop.stop_requested();
}

// A renegotiation offer: the new service peer replaces this one (and with it this poller),
// so it is answered on a task of its own.
void answerRenegotiation(App& app, const std::string& peer, const std::string& offerText,
                         std::vector<std::string> candidates) {
  auto offer = parseServiceOffer(offerText);
  if (!offer.ok()) {
    logLine("[Widget] TCP fallback offer parse hatası:", offer.error());
    return;
  }
  {
    std::lock_guard lock(app.mu);
    auto& pending = app.servicePendingICE[peer];
    pending.insert(pending.end(), candidates.begin(), candidates.end());
  }
  std::thread([&app, peer, parsed = std::move(offer.value())] {
    app.handleServiceOfferInProcess(peer, parsed.mode, parsed.description);
  }).detach();
}

}  // namespace

void App::startServiceWidgetIcePolling(const std::shared_ptr<ServicePeer>& peer) {
  std::string controlSocket;
  {
    std::lock_guard lock(mu);
    if (!widgetMode || widgetControlSocket.empty()) return;
    controlSocket = widgetControlSocket;
  }
  const ServicePeer* record = peer.get();
  const std::string peerID = peer->peerID;
  peer->adoptTask(std::jthread([this, record, peerID, controlSocket](std::stop_token stop) {
    while (waitTick(stop)) {
      {
        // Only the pointer is compared: this task never holds the record.
        std::lock_guard lock(mu);
        if (servicePeer.get() != record || !record->pc || record->peerID != peerID) return;
      }
      auto poll = pollWidgetIce(controlSocket, peerID, stop);
      if (!poll.ok()) continue;
      if (poll->offer) {
        answerRenegotiation(*this, peerID, *poll->offer, std::move(poll->candidates));
        return;
      }
      for (const std::string& text : poll->candidates) {
        auto candidate = parseIceCandidateInit(text);
        if (!candidate.ok()) continue;
        {
          std::lock_guard lock(mu);
          if (servicePeer.get() != record) return;
        }
        logLine("[Widget] Remote ICE candidate eklendi:", text);
        (void)record->pc->addIceCandidate(candidate.value());
      }
    }
  }));
}

}  // namespace parlune
