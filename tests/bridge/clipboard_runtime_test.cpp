// The page's clipboard functions reach the system clipboard of the window's display.
#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "bridge/bound_methods.h"
#include "identity/local_crypto.h"
#include "platform/fake/fake_clipboard.h"
#include "support/test_support.h"

namespace parlune {
namespace {

// The rest of Platform keeps its default values, so the clipboard is the one layer a test
// supplies.
Platform withClipboard(std::shared_ptr<ClipboardLayer> clipboard) {
  Platform platform;
  platform.clipboard = std::move(clipboard);
  return platform;
}

// Member order matters, because members are built from top to bottom. APPDATA must point at the
// temporary folder before App is constructed, and the table is built from the finished app. The
// fixture keeps its own reference to the fake clipboard, to inspect it and make it fail.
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
  // Reads the fake directly, so a set and a get that merely agreed with each other would not pass.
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
  // A failure of the layer comes back with its text unchanged, while the argument errors above
  // carry the method name in front.
  clipboard->failReadsWith("no CLIPBOARD owner answered");
  EXPECT_EQ(table.call("runtime:ClipboardGetText", Json::array()).error(),
            "no CLIPBOARD owner answered");
}

// Pictures cross the bridge as base64 of their PNG bytes, both ways.
TEST_F(ClipboardRuntimeTest, PicturesGoThroughAsBase64) {
  EXPECT_EQ(table.call("runtime:ClipboardGetPng", Json::array()).value(), Json())
      << "no picture on the clipboard is null";
  // The explicit length 3 keeps the zero byte; a plain C string would end at it and lose all three
  // bytes.
  const std::string png = std::string(kPngSignature) + std::string("\0\x01\xff", 3);
  ASSERT_TRUE(table.call("runtime:ClipboardSetPng", Json::array({base64Encode(png)})).ok());
  EXPECT_EQ(clipboard->png(), png);
  EXPECT_EQ(table.call("runtime:ClipboardGetPng", Json::array()).value(), Json(base64Encode(png)));

  // This is valid base64, so decoding succeeds and the refusal comes from the missing PNG
  // signature.
  EXPECT_EQ(table.call("runtime:ClipboardSetPng", Json::array({base64Encode("GIF89a")})).error(),
            "not a PNG picture");
  // A result of 0 from rfind with position 0 means the error starts with this text; what follows
  // is left open.
  EXPECT_EQ(table.call("runtime:ClipboardSetPng", Json::array({"%%"}))
                .error()
                .rfind("runtime:ClipboardSetPng: illegal base64 data", 0),
            0u);
  EXPECT_EQ(clipboard->png(), png) << "a refused picture changes nothing";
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
