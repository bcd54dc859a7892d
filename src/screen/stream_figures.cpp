#include "screen/stream_figures.h"

namespace parlune {

StreamFigureBoard& hostPageStreamFigures() {
  static StreamFigureBoard board;
  return board;
}

}  // namespace parlune
