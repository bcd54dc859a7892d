/*
 * Checks the JSON form of a viewer's input message in both directions. Reading goes through
 * parseRemoteInputMessage, which gives either a filled message or an error text, and writing goes
 * through the Json conversion. Bad input runs as a table of parameterised cases that look for a
 * fragment of the error, and the last test reads back what it wrote.
 */
#include "session/remote_input_message.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

TEST(RemoteInputMessage, ReadsEveryFieldAndIgnoresOtherKeys) {
  auto parsed = parseRemoteInputMessage(
      R"({"type":"down","x":0.25,"y":1,"button":"left","delta":-1,"key":"a","code":"KeyA",)"
      R"("text":"\ud83d\ude00","extra":{"nested":[1,2]},"ts":12.5})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const RemoteInputMessage& m = parsed.value();
  EXPECT_EQ(m.Type, "down");
  EXPECT_DOUBLE_EQ(m.X, 0.25);
  // y is written as the integer 1: a coordinate takes either form of JSON number, while delta
  // takes integers only.
  EXPECT_DOUBLE_EQ(m.Y, 1.0);
  EXPECT_EQ(m.Button, "left");
  EXPECT_EQ(m.Delta, -1);
  EXPECT_EQ(m.Key, "a");
  EXPECT_EQ(m.Code, "KeyA");
  EXPECT_EQ(m.Text, "\xF0\x9F\x98\x80");  // the surrogate pair is one character
}

// null counts as an absent key for strings and numbers alike, so the result equals a message that
// was never filled in.
TEST(RemoteInputMessage, NullLeavesFieldsAtZero) {
  auto parsed = parseRemoteInputMessage(R"({"type":null,"x":null,"delta":null,"text":null})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), RemoteInputMessage{});
}

struct BadCase {
  const char* name;
  const char* json;
  const char* errorPart;  // a piece of the error the reader must name
};

class RemoteInputMessageRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(RemoteInputMessageRejects, WholeMessage) {
  auto parsed = parseRemoteInputMessage(GetParam().json);
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().find(GetParam().errorPart), std::string::npos) << parsed.error();
}

// The JSON type decides, not the value: 1.0 is refused for delta although it is whole.
// 9223372036854775808 is one above the largest int64, 1e999 lies beyond a double's range of about
// 1.8e308, and C3 28 opens a two-byte UTF-8 character without a valid second byte.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteInputMessageRejects,
    ::testing::Values(
        BadCase{"FractionalDelta", R"({"type":"wheel","delta":1.5})", "\"delta\" of type integer"},
        BadCase{"DeltaWrittenAsFloat", R"({"type":"wheel","delta":1.0})", "integer"},
        BadCase{"DeltaAsString", R"({"type":"wheel","delta":"1"})", "cannot read string \"1\""},
        BadCase{"DeltaBeyondInt64", R"({"delta":9223372036854775808})", "integer"},
        BadCase{"XAsString", R"({"type":"move","x":"0.5"})", "\"x\" of type number"},
        BadCase{"XTooLargeForADouble", R"({"type":"move","x":1e999})", "overflow"},
        BadCase{"TypeAsNumber", R"({"type":3})", "\"type\" of type string"},
        BadCase{"TextAsObject", R"({"type":"clipboard","text":{}})", "\"text\""},
        BadCase{"ButtonAsBool", R"({"button":true})", "cannot read bool true"},
        BadCase{"NotAnObject", R"(["move"])", "array"},
        BadCase{"Truncated", R"({"type":"move",)", "parse error"},
        BadCase{"Empty", "", "parse error"},
        BadCase{"TrailingGarbage", R"({"type":"move"} x)", "parse error"},
        BadCase{"InvalidUTF8", "{\"text\":\"\xC3\x28\"}", "parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

// Y, Button, Key and Text keep their defaults here and get no key, so a coordinate of 0 is sent as
// a missing one.
TEST(RemoteInputMessage, WritesFieldsInOrderAndLeavesOutZeroAndEmpty) {
  RemoteInputMessage m;
  m.Type = "wheel";
  m.X = 0.5;
  m.Delta = -1;
  m.Code = "KeyA";
  EXPECT_EQ(Json(m).dump(), R"({"type":"wheel","x":0.5,"delta":-1,"code":"KeyA"})");
  EXPECT_EQ(Json(RemoteInputMessage{}).dump(), "{}");

  // The initialiser is positional, so it depends on the order of the struct's members.
  RemoteInputMessage full{"down", 0.1, 0.9, "right", 3, "k", "KeyK", "t"};
  EXPECT_EQ(Json(full).dump(),
            R"({"type":"down","x":0.1,"y":0.9,"button":"right","delta":3,"key":"k",)"
            R"("code":"KeyK","text":"t"})");
  // What is written reads back the same.
  auto again = parseRemoteInputMessage(Json(full).dump());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), full);
}

}  // namespace
}  // namespace parlune
