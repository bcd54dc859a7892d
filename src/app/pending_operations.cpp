// Stand-ins for operations of areas that are not part of this build yet. Each does the
// least that is still honest: nothing to stop, nothing found, or an error that says so.

#include "app/app.h"
#include "core/logging.h"

namespace parlune {


void App::showAndRestoreMainWindow() {}

}  // namespace parlune
