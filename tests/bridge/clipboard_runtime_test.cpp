// The page's clipboard functions reach the system clipboard of the window's display.
#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "bridge/bound_methods.h"
#include "platform/fake/fake_clipboard.h"
#include "support/test_support.h"

namespace parlune {
namespace {

Platform withClipboard(std::shared_ptr<ClipboardLayer> clipboard) {
  Platform platform;
  platform.clipboard = std::move(clipboard);
  return platform;
}

class ClipboardRuntimeTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv appData{"APPDATA", dir.path()};
  std::shared_ptr<FakeClipboardLayer> clipboard = std::make_shared<FakeClipboardLayer>();
  App app{LaunchConfig{}, withClipboard(clipboard)};
  BoundMethodTable table = makeBoundMethodTable(app);
};

TEST_F(ClipboardRuntimeTest, SetThenGetGoesThroughTheSystemClipboard) {
  auto set = table.call("runtime:ClipboardSetText", Json::array({"kopya ğüş"}));
  ASSERT_TRUE(set.ok()) << set.error();
  auto text = clipboard->getText();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "kopya ğüş");
  auto got = table.call("runtime:ClipboardGetText", Json::array());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), Json("kopya ğüş"));
}

TEST_F(ClipboardRuntimeTest, FailuresAndBadArgumentsAreErrors) {
  EXPECT_EQ(table.call("runtime:ClipboardSetText", Json::array()).error(),
            "runtime:ClipboardSetText: missing argument 1");
  EXPECT_EQ(table.call("runtime:ClipboardSetText", Json::array({42})).error(),
            "runtime:ClipboardSetText: argument 1 has the wrong type");
  clipboard->failReadsWith("no CLIPBOARD owner answered");
  EXPECT_EQ(table.call("runtime:ClipboardGetText", Json::array()).error(),
            "no CLIPBOARD owner answered");
}

TEST(ClipboardRuntime, WithoutAClipboardLayerTheCallFails) {
  testing::TempDir dir;
  testing::ScopedEnv appData{"APPDATA", dir.path()};
  App app{LaunchConfig{}, Platform{}};
  BoundMethodTable table = makeBoundMethodTable(app);
  EXPECT_EQ(table.call("runtime:ClipboardGetText", Json::array()).error(), "clipboard unavailable");
}

}  // namespace
}  // namespace parlune
