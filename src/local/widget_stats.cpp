#include "local/widget_stats.h"

#include <chrono>

#include "app/app.h"
#include "local/owner_link.h"

namespace parlune {

Result<StreamFigures> widgetOwnerStreamFigures(App& app) {
  // Asked every second: an owner that does not answer soon shows no figures this time.
  auto answer = ownerRequest(app.currentWidgetControlSocket(), "GET", "/widget/stats", {},
                             std::chrono::milliseconds(2000));
  if (!answer.ok()) return Error(answer.error());
  if (answer->statusCode >= 300) return Error("widget stats failed: " + answer->status);
  try {
    const Json json = Json::parse(answer->body);
    if (!json.is_object()) return Error("json: cannot unmarshal into StreamFigures");
    return StreamFigures{json.value("fps", 0), json.value("kb", 0)};
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

}  // namespace parlune
