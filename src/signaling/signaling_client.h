#pragma once
// The connection request to the signaling server and the service's ownership watch.
// The connection loop itself is App::connectToSignalingServer (signaling_client.cpp).

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/result.h"
#include "identity/device_proof.h"
#include "signaling/signaling_connection.h"

namespace parlune {

class App;

// A widget with its parent's control URL has no signaling of its own: it relays sends,
// pause, resume and stop to the parent.
bool relaysSignalingToParent(App& app);

struct SignalingIdentity {
  std::string publicKey;  // the device key (raw bytes), sent as hexadecimal digits
  std::string deviceID;   // the derived code, not the one the server assigned
  std::string userID;
  std::string deviceName;
};

// The URL (the server setting, then "?" and the form-encoded query when any value is set)
// and the identity headers, each present only with a value.
WebSocketDialRequest signalingDialRequest(const std::string& serverURL,
                                          const SignalingIdentity& identity);

// The answer to the server's challenge (a "challenge" message's payload): the "proof"
// message with the key's signature of the nonce, ready to send.
Result<std::string> challengeAnswer(const DeviceKey& key, const std::string& challengePayload);

// Sleeps, waking early on a stop request; false when stopped.
bool sleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds duration);

// Each interval asks whether the desktop application owns signaling; when it does, logs,
// closes the connection and ends. Ends quietly on a stop request.
void runOwnershipWatch(std::stop_token stop, const std::function<bool()>& shouldYield,
                       const std::function<void()>& closeConnection,
                       std::chrono::milliseconds interval = std::chrono::seconds(1));

}  // namespace parlune
