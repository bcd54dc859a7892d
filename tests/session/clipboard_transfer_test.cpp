/*
 * Checks that clipboard content cut into JSON parts is put together again byte for byte, and that
 * damaged or oversized transfers are refused. Most tests follow one path: partsOf runs the writer
 * and strips the message prefix, a case may spoil some bodies, and feed hands them to a
 * ClipboardPartReader and collects what came out. The reader keeps its state between parts, so the
 * order of bodies matters and one reader can be fed twice in a row. The last test runs the
 * blocking sender on its own thread against a fake channel and reads the result after the join.
 */
#include "session/clipboard_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/json.h"
#include "identity/local_crypto.h"
#include "platform/fake/fake_data_channel.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

// A text that spans several parts and is not a multiple of the part size.
std::string longText(std::size_t size) {
  // The running line number makes the lines differ, so swapped or repeated parts would change the
  // bytes. The final resize cuts at a byte count and can split a two-byte letter, which is fine
  // because part data travels as Base64.
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i)
    text += "satır " + std::to_string(i) + " ğüşıöç\n";
  text.resize(size);
  return text;
}

// The bodies (prefix removed) of every part of one content.
std::vector<std::string> partsOf(std::uint32_t id, const ClipboardContent& content) {
  std::vector<std::string> bodies;
  ClipboardPartWriter writer(id, content);
  while (!writer.done()) {
    // The size is checked on the full message, prefix included, since that is what goes on the
    // channel. The reader takes bodies without the prefix. EXPECT is used because ASSERT cannot
    // return from a function that has a result.
    std::string message = writer.next();
    EXPECT_TRUE(message.starts_with(kClipboardPartPrefix));
    EXPECT_LE(message.size(), 64u * 1024u) << "a part must fit one data-channel message";
    bodies.push_back(message.substr(kClipboardPartPrefix.size()));
  }
  return bodies;
}

std::string withField(const std::string& body, const char* name, const Json& value) {
  // Replaces or adds one field and leaves the others as the writer made them, so a case breaks one
  // rule at a time.
  Json part = Json::parse(body);
  part[name] = value;
  return part.dump();
}

// Gathers the outcomes over a whole run, so a test can tell one refusal from one refusal per part.
struct ReaderRun {
  std::vector<ClipboardContent> delivered;
  std::vector<std::string> replies;
  std::vector<std::string> errors;
};

ReaderRun feed(ClipboardPartReader& reader, const std::vector<std::string>& bodies) {
  ReaderRun run;
  // Feeding goes on after an error. The parts left over from a refused content still reach the
  // reader, and they must not cause a second reply.
  for (const std::string& body : bodies) {
    ClipboardPartOutcome outcome = reader.accept(body);
    if (outcome.complete) run.delivered.push_back(*outcome.complete);
    if (outcome.reply) run.replies.push_back(*outcome.reply);
    if (!outcome.error.empty()) run.errors.push_back(outcome.error);
  }
  return run;
}

const ClipboardContent kText{std::string(kClipboardTextType), longText(100'000)};  // 5 parts

// With delivered false and replies empty, a case expects silence: the reader is still waiting. The
// bodies are a function so that partsOf runs inside the test and its checks count against that
// case.
struct ReaderCase {
  const char* name;
  std::function<std::vector<std::string>()> bodies;
  bool delivered;
  std::vector<std::string> replies;
};

class ClipboardPartReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ClipboardPartReaderCases, DeliversOnlyAWholeVerifiedContent) {
  // 1 MiB is far above the 100,000 bytes of kText, so the limit decides none of these cases.
  ClipboardPartReader reader(1024 * 1024);
  const ReaderRun run = feed(reader, GetParam().bodies());
  // ASSERT, because delivered[0] is read below and must exist.
  ASSERT_EQ(run.delivered.size(), GetParam().delivered ? 1u : 0u)
      << ::testing::PrintToString(run.errors);
  if (GetParam().delivered) {
    EXPECT_EQ(run.delivered[0].type, kText.type);
    EXPECT_EQ(run.delivered[0].bytes, kText.bytes);
  }
  EXPECT_EQ(run.replies, GetParam().replies);
  // Ties errors to answers: a run that reports an error must also reply to the sender, and a run
  // without one must stay silent.
  EXPECT_EQ(run.errors.empty(), GetParam().replies.empty()) << ::testing::PrintToString(run.errors);
}

// The id is 3, which is why the spoiled transfers in the table are built with partsOf(3, ...).
const std::string kCorrupt = R"(clipboard-refused:{"id":3,"reason":"corrupt"})";

INSTANTIATE_TEST_SUITE_P(
    Transfers, ClipboardPartReaderCases,
    ::testing::Values(
        ReaderCase{"Whole", [] { return partsOf(3, kText); }, true, {}},
        ReaderCase{"Truncated",
                   [] {
                     auto parts = partsOf(3, kText);
                     // A lost last part looks the same as a late one, so neither an error nor a
                     // reply is expected.
                     parts.pop_back();
                     return parts;
                   },
                   false,
                   {}},
        ReaderCase{"Reordered",
                   [] {
                     auto parts = partsOf(3, kText);
                     // Part 2 arrives where part 1 is due. The three parts that follow it must add
                     // no further reply.
                     std::swap(parts[1], parts[2]);
                     return parts;
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"DuplicatePart",
                   [] {
                     auto parts = partsOf(3, kText);
                     // The order becomes 0, 1, 1, 2, 3, 4, so the second copy of part 1 stands
                     // where part 2 is due.
                     parts.insert(parts.begin() + 2, parts[1]);
                     return parts;
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"HeaderChangesMidway",
                   [] {
                     auto parts = partsOf(3, kText);
                     // Parts 0 and 1 announced 100,000 bytes. A header that disagrees with the
                     // earlier ones ends the transfer.
                     parts[2] = withField(parts[2], "size", 100'001);
                     return parts;
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"WrongDigest",
                   [] {
                     auto parts = partsOf(3, kText);
                     // The digest is changed in all parts alike, so the headers agree with one
                     // another and the mismatch is with the content itself.
                     for (auto& part : parts)
                       part = withField(part, "sha256", std::string(64, 'a'));
                     return parts;
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"DataNotBase64",
                   [] {
                     auto parts = partsOf(3, kText);
                     parts[1] = withField(parts[1], "data", "!!not base64!!");
                     return parts;
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"PartLongerThanAPart",
                   [] {
                     // Two parts' worth in the first message: a sender that ignores the rule.
                     auto parts = partsOf(3, kText);
                     parts[0] =
                         withField(parts[0], "data",
                                   base64Encode(kText.bytes.substr(0, 2 * kClipboardPartBytes)));
                     return parts;
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"UnknownType",
                   [] {
                     auto parts = partsOf(3, kText);
                     // Changed throughout, so that the type is what gets refused and not a header
                     // that differs midway.
                     for (auto& part : parts) part = withField(part, "type", "application/x-sh");
                     return parts;
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"MissingField",
                   [] {
                     // One part is enough here. The refusal still carries id 3, as that field is
                     // intact.
                     Json part = Json::parse(partsOf(3, kText)[0]);
                     part.erase("sha256");
                     return std::vector<std::string>{part.dump()};
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"StartsInTheMiddle",
                   [] {
                     auto parts = partsOf(3, kText);
                     parts.erase(parts.begin());
                     return parts;
                   },
                   false,
                   {kCorrupt}},
        ReaderCase{"ANewerCopyReplacesAnUnfinishedOne",
                   [] {
                     // Two parts of content 2 arrive, then content 3 from its start. The
                     // unfinished one is dropped without an error or a reply, and the newer one is
                     // delivered whole.
                     auto older = partsOf(2, ClipboardContent{kText.type, longText(80'000) + "x"});
                     older.resize(2);
                     auto parts = partsOf(3, kText);
                     parts.insert(parts.begin(), older.begin(), older.end());
                     return parts;
                   },
                   true,
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClipboardPartReader, AContentOverTheLimitIsRefusedOnceWithItsSizes) {
  ClipboardPartReader reader(50'000);
  const ReaderRun run = feed(reader, partsOf(4, kText));
  EXPECT_TRUE(run.delivered.empty());
  // One reply for the whole series of parts, with both numbers in it so that the other side can
  // tell its user how far over the limit the copy was.
  EXPECT_EQ(run.replies,
            (std::vector<std::string>{
                R"(clipboard-refused:{"id":4,"reason":"too-large","size":100000,"limit":50000})"}));
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0], "clipboard content of 100000 bytes is over the limit of 50000 bytes");

  // The reader is free for the next, smaller copy.
  const ClipboardContent small{kText.type, longText(30'000)};
  const ReaderRun next = feed(reader, partsOf(5, small));
  ASSERT_EQ(next.delivered.size(), 1u);
  EXPECT_EQ(next.delivered[0].bytes, small.bytes);
}

TEST(ClipboardPartReader, ImagesComeThroughAsBytes) {
  // The explicit length of 8 covers the PNG signature. As 31 is odd, i * 31 runs through all 256
  // byte values, zero included, so any handling as text would show up.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 40'000; ++i) png += static_cast<char>(i * 31);
  ClipboardPartReader reader(1024 * 1024);
  const ReaderRun run = feed(reader, partsOf(1, {std::string(kClipboardPngType), png}));
  ASSERT_EQ(run.delivered.size(), 1u);
  EXPECT_EQ(run.delivered[0].type, kClipboardPngType);
  EXPECT_EQ(run.delivered[0].bytes, png);
}

TEST(ClipboardRefusal, InWordsForTheLog) {
  // 12582912 / 1048576 is 12,0 and 8388608 / 1048576 is 8,0, written with a decimal comma.
  EXPECT_EQ(
      describeClipboardRefusal(R"({"id":4,"reason":"too-large","size":12582912,"limit":8388608})")
          .value(),
      "Pano içeriği gönderilmedi: 12,0 MB, karşı tarafın sınırı 8,0 MB");
  EXPECT_EQ(describeClipboardRefusal(R"({"id":4,"reason":"corrupt"})").value(),
            "Pano içeriği bozuk ulaştı, gönderilmedi");
  // Refused as input: nothing at all, JSON that is no object, too-large without its sizes, and a
  // reason that is not known.
  for (const char* bad : {"", "[]", R"({"reason":"too-large"})", R"({"reason":"bored"})"}) {
    EXPECT_FALSE(describeClipboardRefusal(bad).ok()) << bad;
  }
}

TEST(ClipboardSizeText, ReadableUnits) {
  EXPECT_EQ(clipboardSizeText(900), "900 bayt");
  EXPECT_EQ(clipboardSizeText(512 * 1024), "512 KB");
  EXPECT_EQ(clipboardSizeText(8 * 1024 * 1024), "8,0 MB");
}

// The sender waits while the channel holds more than a little, so frames keep their room.
TEST(SendClipboardParts, WaitsForTheBufferAndStopsWhenTheChannelCloses) {
  FakeDataChannel channel;
  // One byte over the threshold is the smallest amount that must hold the sender back. It is set
  // before the thread starts, so the first part already has to wait.
  channel.setBufferedAmount(kClipboardSendBufferBytes + 1);
  Status result = Status::success();
  std::jthread sender([&] { result = sendClipboardParts(channel, 1, kText, {}); });
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(channel.messages().empty()) << "nothing is sent while the buffer is full";
  channel.setBufferedAmount(0);
  // The sender thread writes result, so it may be read only after the join. The same holds for the
  // two sends below.
  sender.join();
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> bodies;
  for (const auto& message : channel.messages()) {
    bodies.push_back(message.data.substr(kClipboardPartPrefix.size()));
  }
  ClipboardPartReader reader(1024 * 1024);
  const ReaderRun run = feed(reader, bodies);
  ASSERT_EQ(run.delivered.size(), 1u);
  EXPECT_EQ(run.delivered[0].bytes, kText.bytes);

  FakeDataChannel closing;
  closing.setBufferedAmount(kClipboardSendBufferBytes + 1);
  std::jthread failing([&] { result = sendClipboardParts(closing, 2, kText, {}); });
  std::this_thread::sleep_for(20ms);
  // A close during the wait must end the send with an error. The buffer stays full here, so
  // without that check the join would hang.
  closing.setOpen(false);
  failing.join();
  EXPECT_EQ(result.error(), "the data channel closed during a clipboard transfer");

  FakeDataChannel stopped;
  stopped.setBufferedAmount(kClipboardSendBufferBytes + 1);
  std::stop_source stop;
  // The lambda takes no stop token of its own, so the stop must come from this separate source. It
  // may arrive before the send begins; the outcome is the same, as the buffer is full throughout.
  // A stop counts as success, and result still held the error of the previous send.
  std::jthread stopping([&] { result = sendClipboardParts(stopped, 3, kText, stop.get_token()); });
  stop.request_stop();
  stopping.join();
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(stopped.messages().empty());
}

}  // namespace
}  // namespace parlune
