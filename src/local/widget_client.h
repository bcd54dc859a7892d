#pragma once
// The requests of a widget-mode process to its owner's control server, made through the
// owner link (local/owner_link.h).

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"
#include "local/owner_link.h"

namespace parlune {

// What a "/widget/ice" poll hands out: the candidates as raw JSON texts and, when the
// owner holds one for this widget, a relay-only offer to answer anew.
struct WidgetIcePoll {
  std::vector<std::string> candidates;
  std::optional<std::string> offer;
};

// Without a time-out (the owner answers when its own sends are done); a stop request ends
// the wait.
// The offer a service widget was started for, collected once from its owner (the service
// never puts it on the widget's command line).
Result<std::string> collectWidgetOffer(const std::string& controlSocket, const std::string& peerID);

Result<WidgetIcePoll> pollWidgetIce(const std::string& controlSocket, const std::string& peerID,
                                    std::stop_token stop = {});

}  // namespace parlune
