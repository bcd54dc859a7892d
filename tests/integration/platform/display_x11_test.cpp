/*
 * Starts throwaway X servers of known layout and checks that the display layer reports their
 * monitors as bounds, or an empty list when no server answers.
 */
#include <gtest/gtest.h>

#include "platform/display.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace parlune {
namespace {

using testing::ScopedDisplay;
using testing::XvfbServer;

TEST(DisplayX11, ListsRandrMonitorsInServerOrder) {
  // Rectangles hold edges, not sizes: the second monitor spans x 1920 to 3840, so it is 1920 wide.
  XvfbServer x(3840, 1080, {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  ScopedDisplay scoped(x.name());
  auto layer = CreateDisplayLayer();
  const auto displays = layer->activeDisplays();
  // Fatal, because the indexing below would run past a shorter list.
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0], (DisplayBounds{0, 0, 1920, 1080}));
  EXPECT_EQ(displays[1], (DisplayBounds{1920, 0, 3840, 1080}));
}

TEST(DisplayX11, SingleScreenIsOneDisplay) {
  XvfbServer x(1366, 768);
  ScopedDisplay scoped(x.name());
  const auto displays = CreateDisplayLayer()->activeDisplays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0], (DisplayBounds{0, 0, 1366, 768}));
}

TEST(DisplayX11, NoXServerMeansNoDisplayAndNoError) {
  // Relies on no X server running as display 987 on the test machine.
  testing::ScopedEnv noDisplay("DISPLAY", std::string(":987"));
  EXPECT_TRUE(CreateDisplayLayer()->activeDisplays().empty());
}

}  // namespace
}  // namespace parlune
