/*
 * Checks signaling messages in both directions, the JSON helpers that reading them relies on, the
 * request that opens the connection, the ownership watch and the answer to a server's challenge.
 * Most tests run a table of inputs through one loop and stream the input into the assertion, so
 * that a failure names its case. The challenge test joins the parts: the answer is decoded as a
 * message, its payload as an object of texts, and the signature in it is verified against the
 * public key.
 */
#include "signaling/signaling_message.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/text.h"
#include "identity/device_proof.h"
#include "signaling/signaling_client.h"

namespace parlune {
namespace {

// The payload is spliced in as text, not as a parsed value: 1.50 keeps its last zero, which a
// round trip through a number would drop. White space inside the sdp string survives while that
// around it goes. A payload of null is still written, unlike an empty one, and each message ends
// in a newline.
TEST(SignalingMessageEncoding, OmitsEmptyMembersAndEmbedsThePayloadAsJSON) {
  struct Case {
    SignalingMessage message;
    const char* expected;
  };
  for (const Case& c : {
           Case{{"disconnect", "AB12CD34", "ZX98CV76", ""},
                "{\"type\":\"disconnect\",\"from\":\"AB12CD34\",\"to\":\"ZX98CV76\"}\n"},
           Case{{"offer", "", "", "{ \"sdp\" : \"v=0\\r\\n a\", \"n\": 1.50 }"},
                "{\"type\":\"offer\",\"payload\":{\"sdp\":\"v=0\\r\\n a\",\"n\":1.50}}\n"},
           Case{{"error", "A", "B", " null "},
                "{\"type\":\"error\",\"from\":\"A\",\"to\":\"B\",\"payload\":null}\n"},
       }) {
    auto text = encodeSignalingMessage(c.message);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), c.expected);
  }
}

TEST(SignalingMessageEncoding, InvalidPayloadIsAnError) {
  // The third payload begins with a complete object, so a check that stops after the first value
  // would accept it.
  for (const std::string& payload : {std::string("{"), std::string("not json"),
                                     std::string("{\"a\":1} x"), std::string(300, '[')}) {
    EXPECT_FALSE(encodeSignalingMessage({"offer", "A", "B", payload}).ok()) << payload;
  }
}

TEST(SignalingMessageDecoding, TakesTheEnvelope) {
  // The payload has a "type" of its own that must not be mistaken for the envelope's, and the
  // unknown member "extra" is no error.
  auto message = decodeSignalingMessage(
      R"({"type":"offer","from":"AB12","to":"CD34","payload":{"sdp":"v=0","type":"offer"},"extra":1})");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->type, "offer");
  EXPECT_EQ(message->from, "AB12");
  EXPECT_EQ(message->to, "CD34");
  EXPECT_EQ(message->payload, R"({"sdp":"v=0","type":"offer"})");  // members keep their order

  // A missing payload reads as empty text and an explicit null as the text null, so a caller can
  // tell them apart.
  auto bare = decodeSignalingMessage(R"({"type":"welcome"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->payload, "");
  EXPECT_EQ(decodeSignalingMessage(R"({"type":"x","payload":null})")->payload, "null");
  // The document null is accepted and gives a message without a type, so ok() alone does not
  // promise a usable type.
  EXPECT_EQ(decodeSignalingMessage("null")->type, "");
}

TEST(SignalingMessageDecoding, RejectsWhatIsNotAMessage) {
  // The last input is balanced but nests 10000 levels deep: it has to come back as an error, not
  // exhaust the stack.
  for (const std::string& bad :
       {std::string(), std::string("not json"), std::string("[1,2]"), std::string("\"text\""),
        std::string(R"({"type":5})"), std::string(R"({"type":"a","from":{}})"),
        std::string("\x89PNG\r\n"), std::string(10000, '[') + std::string(10000, ']')}) {
    EXPECT_FALSE(decodeSignalingMessage(bad).ok()) << bad.substr(0, 40);
  }
}

TEST(TextObject, ObjectsOfTextsOnly) {
  // A null member keeps its key and gets an empty text.
  EXPECT_EQ(decodeTextObject(R"({"id":"ab-12 cd","x":null})").value(),
            (std::map<std::string, std::string>{{"id", "ab-12 cd"}, {"x", ""}}));
  EXPECT_TRUE(decodeTextObject("null")->empty());
  // One member that is not a text fails the whole object, even when the members before it are
  // fine.
  for (const std::string bad : {"", "[]", "\"id\"", R"({"reason":"peer_not_found","id":5})", "{"}) {
    EXPECT_FALSE(decodeTextObject(bad).ok()) << bad;
  }
}

TEST(CompactJSON, RemovesOnlyWhiteSpaceOutsideStrings) {
  // The escaped quote does not end the string, so the space after it stays.
  EXPECT_EQ(compactJSON(" { \"a b\" : [ 1 , \"x\\\" y\" ] }\n"), "{\"a b\":[1,\"x\\\" y\"]}");
  // Brackets inside a string do not count: this text nests two levels, which a limit of 2 still
  // allows, while the next one nests three.
  EXPECT_FALSE(jsonNestsDeeperThan("[[\"[[[[\"]]", 2));
  EXPECT_TRUE(jsonNestsDeeperThan("[[[1]]]", 2));
}

TEST(SignalingDialRequest, QueryInByteOrderAndHeadersWithValuesOnly) {
  // The device key goes out as hexadecimal digits.
  const std::string key(32, '\xab');
  std::string expectedHex;
  for (int i = 0; i < 32; ++i) expectedHex += "ab";
  // The backslash and the space tell the two forms apart: the query carries them as %5C and +, the
  // header carries them unchanged.
  const SignalingIdentity full{key, "ABCD2345", "42", "CORP\\PC 1"};
  const WebSocketDialRequest request = signalingDialRequest("wss://signal.example/ws", full);
  EXPECT_EQ(request.url, "wss://signal.example/ws?device_name=CORP%5CPC+1&id=ABCD2345&key=" +
                             expectedHex + "&user_id=42");
  EXPECT_EQ(request.headers,
            (std::vector<std::pair<std::string, std::string>>{{"X-Device-Key", expectedHex},
                                                              {"X-Client-Id", "ABCD2345"},
                                                              {"X-User-Id", "42"},
                                                              {"X-Device-Name", "CORP\\PC 1"}}));

  // An empty user id and device name vanish from both the query and the headers, which leaves two
  // of each.
  const WebSocketDialRequest partial =
      signalingDialRequest("ws://127.0.0.1:9/ws", {key, "ABCD2345", "", ""});
  EXPECT_EQ(partial.url, "ws://127.0.0.1:9/ws?id=ABCD2345&key=" + expectedHex);
  EXPECT_EQ(partial.headers.size(), 2u);
  // With nothing to send, the URL does not even get a question mark.
  EXPECT_EQ(signalingDialRequest("ws://h/ws", {}).url, "ws://h/ws");
}

TEST(OwnershipWatch, ClosesOnceWhenTheDesktopOwnsSignaling) {
  int asked = 0;
  int closed = 0;
  // The default token can never request a stop, so the watch returns only because the third
  // question is answered with true. The exact counts show that it asks nothing more after closing.
  runOwnershipWatch(
      std::stop_token(), [&] { return ++asked == 3; }, [&] { ++closed; },
      std::chrono::milliseconds(5));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(closed, 1);
}

TEST(OwnershipWatch, StopsQuietly) {
  std::stop_source stop;
  int closed = 0;
  std::jthread watch([&] {
    // The interval of 30 seconds is far above the 5 second limit below, so the test passes only if
    // a stop request interrupts the wait.
    runOwnershipWatch(
        stop.get_token(), [] { return false; }, [&] { ++closed; }, std::chrono::seconds(30));
  });
  const auto started = std::chrono::steady_clock::now();
  stop.request_stop();
  // Joining here, before the checks, makes the elapsed time cover the watch's end and lets closed
  // be read without a race.
  watch.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(closed, 0);
}

}  // namespace
TEST(ChallengeAnswer, ProofOfTheNonceThatTheServerChecks) {
  const DeviceKey key = DeviceKey::fromSeed(std::string(32, '\x07')).value();
  const std::string nonce(kChallengeNonceBytes, '\x42');
  // The nonce travels as hexadecimal digits, but the proof below is verified over its raw bytes.
  auto answer = challengeAnswer(key, R"({"nonce":")" + toHex(nonce) + R"("})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto message = decodeSignalingMessage(answer.value());
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->type, "proof");
  std::string signature;
  auto members = decodeTextObject(message->payload);
  ASSERT_TRUE(members.ok());
  ASSERT_TRUE(fromHex((*members)["signature"], signature));
  EXPECT_TRUE(verifyDeviceProof(key.publicKey(), nonce, signature));

  // "zz" is not hexadecimal; "abcd" is, but gives only two bytes, so the nonce's length is checked
  // as well.
  for (const char* bad : {"", "[]", R"({"nonce":"zz"})", R"({"nonce":"abcd"})", R"({})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(challengeAnswer(key, bad).ok());
  }
}

}  // namespace parlune
