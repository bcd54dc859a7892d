#pragma once
// The desktop session widget's stream figures: the frames go out from its owner's page,
// so the widget asks its owner's control server for them ("/widget/stats").

#include "core/result.h"
#include "screen/stream_figures.h"

namespace parlune {

class App;

Result<StreamFigures> widgetOwnerStreamFigures(App& app);

}  // namespace parlune
