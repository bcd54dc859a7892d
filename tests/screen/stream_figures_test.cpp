// The board of a desktop host page's stream figures: the last report while it is fresh,
// zero once the page stopped reporting, and nothing negative.

#include "screen/stream_figures.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

using namespace std::chrono_literals;

TEST(StreamFigureBoardTest, ShowsTheLastReportWhileFreshAndZeroAfter) {
  StreamFigureBoard board;
  const auto start = StreamFigureBoard::Clock::now();
  struct Case {
    const char* label;
    std::chrono::milliseconds age;
    StreamFigures expected;
  };
  board.report(15, 412, start);
  for (const Case& c : {Case{"at once", 0ms, {15, 412}}, Case{"at the edge", 3000ms, {15, 412}},
                        Case{"stale", 3001ms, {0, 0}}}) {
    const StreamFigures shown = board.current(start + c.age);
    EXPECT_EQ(shown.fps, c.expected.fps) << c.label;
    EXPECT_EQ(shown.kb, c.expected.kb) << c.label;
  }
}

TEST(StreamFigureBoardTest, NothingReportedAndNegativeFiguresAreZero) {
  StreamFigureBoard board;
  EXPECT_EQ(board.current().fps, 0);
  board.report(-3, -1);
  EXPECT_EQ(board.current().fps, 0);
  EXPECT_EQ(board.current().kb, 0);
  EXPECT_EQ(Json(StreamFigures{15, 30}).dump(), R"({"fps":15,"kb":30})");
}

}  // namespace
}  // namespace parlune
