#pragma once

#include <string>

#include "core/json.h"

namespace parlune {

// The launch mode as the user interface reads it.
struct RuntimeMode {
  bool Widget = false;
  std::string ControlSocket;
  std::string PeerID;
  std::string Role;
  std::string OfferFrom;             // left out when empty
  std::string OfferPayload;          // left out when empty
  bool UpdateCheck = false;          // left out when false
  bool UpdateServiceTarget = false;  // left out when false
  bool Tray = false;                 // left out when false
};

inline void to_json(Json& j, const RuntimeMode& m) {
  j = Json::object();
  j["widget"] = m.Widget;
  j["controlSocket"] = m.ControlSocket;
  j["peerId"] = m.PeerID;
  j["role"] = m.Role;
  if (!m.OfferFrom.empty()) j["offerFrom"] = m.OfferFrom;
  if (!m.OfferPayload.empty()) j["offerPayload"] = m.OfferPayload;
  if (m.UpdateCheck) j["updateCheck"] = true;
  if (m.UpdateServiceTarget) j["updateServiceTarget"] = true;
  if (m.Tray) j["tray"] = true;
}

}  // namespace parlune
