/*
 * Turns dialog options into the JSON object for the page, replacing an empty button list with a
 * single "OK" button.
 */
#include "bridge/ui_context.h"

namespace parlune {

void to_json(Json& j, const MessageDialogOptions& options) {
  j = Json::object();
  j["type"] = options.type;
  j["title"] = options.title;
  j["message"] = options.message;
  j["buttons"] = options.buttons.empty() ? std::vector<std::string>{"OK"} : options.buttons;
  j["defaultButton"] = options.defaultButton;
  j["cancelButton"] = options.cancelButton;
}

}  // namespace parlune
