// Two of our WebRTC peers in one process, talking over loopback: one offers as a viewer
// would (data channel "parlune-screen", optionally a receive-only audio section), the
// other answers as the service host does.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "core/text.h"
#include "session/webrtc_peer.h"
#include "support/test_support.h"
#include "support/turn_server.h"
#include "webrtc_test_side.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::chunk;
using testing::kChunkBytes;
using testing::kWait;
using testing::Side;

// Runs two WebRtcPeer objects against each other in one process and checks transfer, buffering,
// candidates, closing, audio and relaying between them, and at the end how bad input is refused. A
// test makes two Side objects, the offerer as viewer and the answerer as host, and passes them to
// negotiate() with these options. From then on the peers' callbacks fill each Side under its own
// mutex, and the test waits with openChannel(), reached() or waitFor() before it compares what
// arrived. A fatal assertion in a helper only leaves that helper, so tests wrap the helpers in
// ASSERT_NO_FATAL_FAILURE to stop as well.
struct Negotiation {
  bool offerAudio = false;   // the offer carries a receive-only audio section
  bool answerTrack = false;  // the answering side adds its PCMU track
  // Each side's candidates reach the other before its remote description, all at once
  // (else they trickle over as they come).
  bool candidatesFirst = false;
  // Read only where candidatesFirst is set; with trickling candidates it has no effect.
  bool candidatesByMidOnly = false;  // ... naming their m-line by sdpMid alone
};

// Filled step by step by negotiate(), so after a fatal failure the later members are still empty.
// The track stays null unless answerTrack was set, and the audio test uses that to decide whether
// to send.
struct Negotiated {
  SessionDescription offer;
  SessionDescription answer;
  std::shared_ptr<WebRtcAudioTrack> track;
};

// An empty list fails, since a side that gathered nothing would otherwise only show up later as a
// connection that never forms.
void deliver(const std::vector<IceCandidateInit>& candidates, Side& to, bool byMidOnly) {
  ASSERT_FALSE(candidates.empty());
  // Each candidate is a copy, so dropping its index leaves the caller's list as it was.
  for (auto candidate : candidates) {
    // Without the index, sdpMid is all that is left to tell the receiving peer which m-line the
    // candidate belongs to.
    if (byMidOnly) candidate.sdpMLineIndex.reset();
    ASSERT_TRUE(to.peer->addIceCandidate(candidate).ok());
  }
}

// Returns its results through out because the ASSERT macros need a function returning void. The
// order of steps matters: channel and audio section come before the offer, the track before the
// answer, and each local description before the other side applies it.
void negotiate(Side& offerer, Side& answerer, const Negotiation& how, Negotiated& out) {
  // Forwarding is set up before any description exists, so no candidate is reported while
  // forwardTo is still null. Each candidate then goes on from inside the callback, which may be
  // before the other side has its remote description.
  if (!how.candidatesFirst) {
    // Takes both mutexes together without risk of deadlock, whichever order another thread would
    // use.
    std::scoped_lock lock(offerer.mu, answerer.mu);
    offerer.forwardTo = &answerer;
    answerer.forwardTo = &offerer;
  }
  // Created before the offer so that the offer has a data section to negotiate; without offerAudio
  // it is the only section.
  auto channel = offerer.peer->createDataChannel("parlune-screen");
  ASSERT_TRUE(channel.ok()) << channel.error();
  // Only the answerer learns of the channel through onDataChannel. The side that creates it has to
  // attach the same callbacks itself, or openChannel() would time out on it.
  offerer.watch(*channel);
  if (how.offerAudio) {
    ASSERT_TRUE(offerer.peer->addReceiveOnlyAudio().ok());
  }
  auto offer = offerer.peer->createOffer();
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offerer.peer->setLocalDescription(*offer).ok());
  out.offer = *offer;
  if (how.candidatesFirst) {
    // gatheredCandidates() waits for gathering to complete, so the whole set is handed over while
    // the answerer still has no remote description.
    deliver(offerer.gatheredCandidates(), answerer, how.candidatesByMidOnly);
  }

  if (how.answerTrack) {
    auto track = answerer.peer->addAudioTrack();
    ASSERT_TRUE(track.ok()) << track.error();
    out.track = *track;
  }
  auto applied = answerer.peer->setRemoteDescription(*offer);
  ASSERT_TRUE(applied.ok()) << applied.error();
  auto answer = answerer.peer->createAnswer();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->type, "answer");
  ASSERT_TRUE(answerer.peer->setLocalDescription(*answer).ok());
  out.answer = *answer;
  if (how.candidatesFirst) {
    // The same in the other direction: the offerer has its own description by now, but not yet the
    // answer.
    deliver(answerer.gatheredCandidates(), offerer, how.candidatesByMidOnly);
  }
  applied = offerer.peer->setRemoteDescription(*answer);
  ASSERT_TRUE(applied.ok()) << applied.error();
}

// The m-section of an SDP that starts with "m=<kind>", or empty.
std::string mediaSection(const std::string& sdp, const std::string& kind) {
  // Takes the first match. For "m=audio 9\nm=application 9" and kind "audio", start is 0 and the
  // section is "m=audio 9".
  const auto start = sdp.find("m=" + kind);
  if (start == std::string::npos) return {};
  // Searching with the newline keeps the section's own "m=" from matching. If no other section
  // follows, this one runs to the end of the SDP.
  const auto end = sdp.find("\nm=", start);
  return sdp.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Sends count chunks, waiting whenever more than a megabyte is queued; returns the most
// that was ever queued.
std::uint64_t sendChunks(WebRtcDataChannel& channel, std::uint32_t count) {
  std::uint64_t mostBuffered = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    while (channel.bufferedAmount() > (1u << 20)) std::this_thread::sleep_for(1ms);
    // EXPECT rather than ASSERT, because this function returns a value. The wait above lets a send
    // through at exactly 1 MiB, which is 64 chunks, so 65 chunks or 1,064,960 bytes can be queued
    // after it.
    EXPECT_TRUE(channel.sendBinary(chunk(i)).ok());
    mostBuffered = std::max(mostBuffered, channel.bufferedAmount());
  }
  return mostBuffered;
}

// Expects chunks 0 to count - 1 and nothing else in the receiver's list, so text messages from
// earlier in a test must be cleared before the transfer.
void expectChunks(Side& receiver, std::uint32_t count) {
  ASSERT_TRUE(receiver.waitFor([&] { return receiver.messages.size() >= count; }, 60s))
      << receiver.messages.size() << " of " << count << " chunks arrived";
  std::lock_guard lock(receiver.mu);
  // The wait ends at count or more; this also catches surplus messages that have already arrived.
  ASSERT_EQ(receiver.messages.size(), count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ASSERT_TRUE(receiver.messages[i].binary);
    // Compares by position, so a lost, repeated, swapped or damaged chunk fails at the first index
    // where it shows.
    ASSERT_EQ(receiver.messages[i].data, chunk(i)) << "chunk " << i;
  }
  // Leaves the list empty so that a later transfer can start again at chunk 0.
  receiver.messages.clear();
}

// libnice gathers on an address it is given even when it is a loopback one, so these
// peers stay on 127.0.0.1 without a network namespace of their own.
class WebRtcPeerLoopback : public ::testing::Test {
 protected:
  // A fixture member, so the variable is set before a test body creates its first peer.
  testing::ScopedEnv localOnly_{kLocalAddressesEnv, std::string("127.0.0.1")};
};

TEST_F(WebRtcPeerLoopback, DataChannelCarriesTextAndChunksBothWaysInOrder) {
  Side offerer, answerer;
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  auto hostChannel = answerer.openChannel();
  auto viewerChannel = offerer.openChannel();
  ASSERT_TRUE(hostChannel && viewerChannel);
  EXPECT_EQ(hostChannel->label(), "parlune-screen");
  EXPECT_TRUE(answerer.reached(PeerConnectionState::Connected));
  EXPECT_TRUE(offerer.reached(PeerConnectionState::Connected));
  {
    std::lock_guard lock(answerer.mu);
    // Searches the whole history, not just the last state, because ICE may already have moved on
    // from Connected.
    EXPECT_NE(std::find(answerer.iceStates.begin(), answerer.iceStates.end(),
                        IceConnectionState::Connected),
              answerer.iceStates.end());
  }

  ASSERT_TRUE(viewerChannel->sendText("input:{\"type\":\"mousemove\"}").ok());
  ASSERT_TRUE(answerer.waitFor([&] { return !answerer.messages.empty(); }));
  {
    std::lock_guard lock(answerer.mu);
    EXPECT_FALSE(answerer.messages[0].binary);
    EXPECT_EQ(answerer.messages[0].data, "input:{\"type\":\"mousemove\"}");
    answerer.messages.clear();
  }
  ASSERT_TRUE(hostChannel->sendText("meta:{\"width\":1920}").ok());
  ASSERT_TRUE(offerer.waitFor([&] { return !offerer.messages.empty(); }));
  {
    std::lock_guard lock(offerer.mu);
    EXPECT_EQ(offerer.messages[0].data, "meta:{\"width\":1920}");
    offerer.messages.clear();
  }

  // More than six times the mebibyte at which sendChunks() waits, so the queue has to drain while
  // sending is still going on.
  constexpr std::uint32_t kChunks = 400;  // 6.5 MB
  EXPECT_GT(sendChunks(*hostChannel, kChunks), 0u) << "the buffered amount never rose";
  ASSERT_NO_FATAL_FAILURE(expectChunks(offerer, kChunks));
  sendChunks(*viewerChannel, kChunks);
  ASSERT_NO_FATAL_FAILURE(expectChunks(answerer, kChunks));
}

TEST_F(WebRtcPeerLoopback, BufferedAmountFallsBackAndReportsLow) {
  Side offerer, answerer;
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  auto hostChannel = answerer.openChannel();
  ASSERT_TRUE(hostChannel && offerer.openChannel());

  std::mutex mu;
  std::condition_variable lowSeen;
  bool low = false;
  // Four chunks. The 64 sent below make 1 MiB, so the queue has to rise well above the threshold
  // and then fall through it.
  hostChannel->setBufferedAmountLowThreshold(64 * 1024);
  // Registered before the first send, so the fall cannot happen unseen.
  hostChannel->onBufferedAmountLow([&] {
    std::lock_guard lock(mu);
    low = true;
    lowSeen.notify_all();
  });
  for (std::uint32_t i = 0; i < 64; ++i) ASSERT_TRUE(hostChannel->sendBinary(chunk(i)).ok());
  EXPECT_GT(hostChannel->bufferedAmount(), 64u * 1024);
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(lowSeen.wait_for(lock, kWait, [&] { return low; }));
  }
  ASSERT_NO_FATAL_FAILURE(expectChunks(offerer, 64));
  // A falling amount does not notify the Side. The predicate is tried at once, on each
  // notification and a last time when the wait runs out.
  EXPECT_TRUE(answerer.waitFor([&] { return hostChannel->bufferedAmount() == 0; }));
}

TEST_F(WebRtcPeerLoopback, OversizedMessageIsRefusedAndNothingIsLost) {
  Side offerer, answerer;
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  auto hostChannel = answerer.openChannel();
  ASSERT_TRUE(hostChannel && offerer.openChannel());

  // One byte over the limit is refused, and the send below at exactly the limit must pass, which
  // pins the boundary from both sides.
  const auto refused = hostChannel->sendBinary(std::string(kMaxDataChannelMessageBytes + 1, 'x'));
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("exceeds"), std::string::npos) << refused.error();
  ASSERT_TRUE(hostChannel->sendBinary(std::string(kMaxDataChannelMessageBytes, 'y')).ok());
  ASSERT_TRUE(offerer.waitFor([&] { return !offerer.messages.empty(); }));
  std::lock_guard lock(offerer.mu);
  // Exactly one message, all 'y': no part of the refused one went out, and the channel still works
  // after the refusal.
  ASSERT_EQ(offerer.messages.size(), 1u);
  EXPECT_EQ(offerer.messages[0].data, std::string(kMaxDataChannelMessageBytes, 'y'));
}

TEST_F(WebRtcPeerLoopback, CandidatesBeforeTheRemoteDescriptionAreKept) {
  // Each round makes new peers, so the second cannot profit from a connection set up by the first.
  for (const bool byMidOnly : {false, true}) {
    SCOPED_TRACE(byMidOnly ? "by sdpMid" : "by sdpMLineIndex");
    Side offerer, answerer;
    Negotiated negotiated;
    ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer,
                                      {.candidatesFirst = true, .candidatesByMidOnly = byMidOnly},
                                      negotiated));
    EXPECT_TRUE(answerer.reached(PeerConnectionState::Connected));
    EXPECT_TRUE(answerer.openChannel() != nullptr);
  }
}

TEST_F(WebRtcPeerLoopback, LocalCandidatesCarryTheirMediaAndUsernameFragment) {
  Side offerer, answerer;
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {.candidatesFirst = true}, negotiated));
  const auto candidates = answerer.gatheredCandidates();
  ASSERT_FALSE(candidates.empty());
  for (const auto& candidate : candidates) {
    EXPECT_TRUE(startsWith(candidate.candidate, "candidate:")) << candidate.candidate;
    // The offer has only the data section, so index 0 is the only m-line there is.
    EXPECT_EQ(candidate.sdpMLineIndex, std::optional<std::uint16_t>(0));
    ASSERT_TRUE(candidate.sdpMid.has_value());
    // The candidates are the answerer's, so their mid and username fragment are looked up in the
    // answer, not in the offer.
    EXPECT_NE(negotiated.answer.sdp.find("a=mid:" + *candidate.sdpMid), std::string::npos);
    ASSERT_TRUE(candidate.usernameFragment.has_value());
    EXPECT_NE(negotiated.answer.sdp.find("a=ice-ufrag:" + *candidate.usernameFragment),
              std::string::npos);
    // No ICE server is configured, so host candidates on the loopback address are all there can
    // be. The spaces around the address below make it match as a whole field.
    EXPECT_EQ(candidate.type(), "host");
    EXPECT_NE(candidate.candidate.find(" 127.0.0.1 "), std::string::npos) << candidate.candidate;
  }
}

TEST_F(WebRtcPeerLoopback, ClosingReportsChannelAndStatesAndRefusesFurtherUse) {
  Side offerer, answerer;
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  auto hostChannel = answerer.openChannel();
  auto viewerChannel = offerer.openChannel();
  ASSERT_TRUE(hostChannel && viewerChannel);
  ASSERT_TRUE(answerer.reached(PeerConnectionState::Connected));

  // The viewer closes its channel: the host hears of it.
  viewerChannel->close();
  EXPECT_TRUE(answerer.waitFor([&] { return answerer.closes == 1; }));
  EXPECT_FALSE(hostChannel->isOpen());

  // The host closes the connection: "closed" is reported before close() returns.
  answerer.peer->close();
  {
    std::lock_guard lock(answerer.mu);
    ASSERT_FALSE(answerer.states.empty());
    EXPECT_EQ(answerer.states.back(), PeerConnectionState::Closed);
    EXPECT_EQ(answerer.iceStates.back(), IceConnectionState::Closed);
    // The viewer's close was already counted above, so closing the connection must not report the
    // same channel again.
    EXPECT_EQ(answerer.closes, 1) << "a channel's close is reported once";
  }
  EXPECT_EQ(answerer.peer->connectionState(), PeerConnectionState::Closed);
  EXPECT_EQ(answerer.peer->addIceCandidate(offerer.candidates.at(0)).error(),
            "peer connection is closed");
  EXPECT_EQ(answerer.peer->createAnswer().error(), "peer connection is closed");
  EXPECT_EQ(hostChannel->sendText("x").error(), "data channel is not open");
  answerer.peer->close();  // a second close changes nothing
  std::lock_guard lock(answerer.mu);
  EXPECT_EQ(std::count(answerer.states.begin(), answerer.states.end(), PeerConnectionState::Closed),
            1);
}

TEST_F(WebRtcPeerLoopback, ClosingWithOpenChannelReportsItsCloseOnBothSides) {
  Side offerer, answerer;
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  ASSERT_TRUE(answerer.openChannel() && offerer.openChannel());
  // No channel was closed beforehand, so this call has to report the close itself. The count is
  // read right after it, without a wait, so the report must come before close() returns.
  answerer.peer->close();
  {
    std::lock_guard lock(answerer.mu);
    EXPECT_EQ(answerer.closes, 1);
  }
  // The channel said goodbye: the viewer need not wait for the connection to time out.
  EXPECT_TRUE(offerer.waitFor([&] { return offerer.closes == 1; }, 5s));
}

TEST_F(WebRtcPeerLoopback, ConnectionFailsWhenTheRemoteSideIsGone) {
  // Held in an optional so that the server can be destroyed in the middle of the test.
  std::optional<testing::TurnServer> turn(std::in_place);
  RtcConfiguration relayOnly;
  relayOnly.iceServers = {{{turn->url("tcp")}, turn->user(), turn->password()}};
  relayOnly.iceTransportPolicy = IceTransportPolicy::Relay;
  // Restricting one side is enough: whatever pair is chosen has a relayed candidate at the
  // answerer's end and so runs through the server.
  Side offerer, answerer(relayOnly);
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  ASSERT_TRUE(answerer.openChannel() != nullptr);
  ASSERT_TRUE(answerer.reached(PeerConnectionState::Connected));
  turn.reset();  // the only path between the two goes, without a word to either side
  // Far longer than kWait, since the loss shows only through missing replies. The list is not
  // empty here because Connected was reached before, so back() is valid.
  EXPECT_TRUE(
      answerer.waitFor([&] { return answerer.states.back() == PeerConnectionState::Failed; }, 90s));
  std::lock_guard lock(answerer.mu);
  // Read without another wait, so the ICE failure must have been recorded by the time the
  // connection's failure is seen.
  EXPECT_EQ(answerer.iceStates.back(), IceConnectionState::Failed);
}

TEST_F(WebRtcPeerLoopback, ClosingFromInsideCallbackAndDestroyingThere) {
  Side offerer, answerer;
  Negotiated negotiated;
  std::mutex mu;
  std::condition_variable done;
  bool destroyed = false;
  // The host drops its whole peer from inside the channel's open report.
  answerer.peer->onDataChannel([&](std::shared_ptr<WebRtcDataChannel> channel) {
    // The callbacks are in place before negotiate() starts, so the open report cannot be missed.
    channel->onOpen([&] {
      answerer.peer.reset();
      // Taken only after reset() has returned, so destroyed means that the peer was torn down
      // completely inside its own callback. A teardown that waited for this callback to end would
      // never get here, and the wait below would time out.
      std::lock_guard lock(mu);
      destroyed = true;
      done.notify_all();
    });
  });
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  std::unique_lock lock(mu);
  EXPECT_TRUE(done.wait_for(lock, kWait, [&] { return destroyed; }));
}

// packetsArrive is separate from answerTrack because a track without an offered section has
// nowhere to send.
struct AudioCase {
  const char* name;
  bool offerAudio;
  bool answerTrack;
  const char* answerAudio;  // direction attribute of the answer's audio section, "" = none
  bool packetsArrive;
};

class WebRtcPeerAudio : public WebRtcPeerLoopback,
                        public ::testing::WithParamInterface<AudioCase> {};

TEST_P(WebRtcPeerAudio, AnswerFitsTheOfferedAudioSection) {
  const AudioCase& c = GetParam();
  Side offerer, answerer;
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(
      offerer, answerer, {.offerAudio = c.offerAudio, .answerTrack = c.answerTrack}, negotiated));
  const std::string audio = mediaSection(negotiated.answer.sdp, "audio");
  if (std::string(c.answerAudio).empty()) {
    EXPECT_EQ(audio, "") << negotiated.answer.sdp;
  } else {
    EXPECT_NE(audio.find(std::string("a=") + c.answerAudio), std::string::npos)
        << negotiated.answer.sdp;
  }
  if (c.answerTrack && c.offerAudio) {
    EXPECT_NE(audio.find("PCMU/8000"), std::string::npos) << negotiated.answer.sdp;
  }

  // The session itself works in every case.
  auto hostChannel = answerer.openChannel();
  ASSERT_TRUE(hostChannel && offerer.openChannel());
  ASSERT_TRUE(hostChannel->sendText("ping").ok());
  ASSERT_TRUE(offerer.waitFor([&] { return !offerer.messages.empty(); }));

  // Also runs for the case with a track but no audio section: each write must succeed there too,
  // although nothing reaches the viewer.
  if (negotiated.track) {
    // One second of 20 ms mu-law packets, at their own pace.
    const std::string packet(160, static_cast<char>(0xff));
    // At 8000 one-byte samples a second, 160 bytes last 20 ms, so 50 packets make one second.
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(negotiated.track->writeSample(packet, 20ms).ok());
      std::this_thread::sleep_for(20ms);
    }
  }
  if (c.packetsArrive) {
    // Half of the 50 packets is enough, so some loss on the way does not fail the test.
    EXPECT_TRUE(offerer.waitFor([&] { return offerer.peer->receivedAudioPackets() >= 25; }, 10s))
        << offerer.peer->receivedAudioPackets() << " packets";
  } else {
    // Absence cannot be waited for, so stray packets get a moment to arrive before the count is
    // checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(offerer.peer->receivedAudioPackets(), 0u);
  }
}

// Covers the four combinations of offered section and track. The names become part of the test
// names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sections, WebRtcPeerAudio,
    ::testing::Values(AudioCase{"TrackSendsOnOfferedSection", true, true, "sendonly", true},
                      AudioCase{"NoTrackAnswersInactive", true, false, "inactive", false},
                      AudioCase{"NoSectionNoTrack", false, false, "", false},
                      AudioCase{"NoSectionTrackStaysUnsent", false, true, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebRtcPeerLoopback, RelayOnlyThroughTurnOverTcp) {
  testing::TurnServer turn;
  RtcConfiguration relayOnly;
  relayOnly.iceServers = {{{turn.url("tcp")}, turn.user(), turn.password()}};
  relayOnly.iceTransportPolicy = IceTransportPolicy::Relay;
  Side offerer, answerer(relayOnly);
  Negotiated negotiated;
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  auto hostChannel = answerer.openChannel();
  ASSERT_TRUE(hostChannel && offerer.openChannel()) << turn.log();
  ASSERT_TRUE(answerer.reached(PeerConnectionState::Connected));
  {
    std::lock_guard lock(answerer.mu);
    ASSERT_FALSE(answerer.candidates.empty());
    // Under the relay policy no host candidate may be reported, not even one that is never used.
    for (const auto& candidate : answerer.candidates) {
      EXPECT_EQ(candidate.type(), "relay") << candidate.candidate;
    }
  }
  auto pair = answerer.peer->selectedCandidatePair();
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(pair->local.type, "relay");
  EXPECT_EQ(pair->local.transport, "tcp");
  // The offerer has no relay policy, so its end of the pair is its plain loopback address.
  EXPECT_EQ(pair->remote.type, "host");

  // 1,638,400 bytes, more than the mebibyte at which sendChunks() starts to wait, so the queue has
  // to drain through the relay as well.
  sendChunks(*hostChannel, 100);
  ASSERT_NO_FATAL_FAILURE(expectChunks(offerer, 100));
}

TEST_F(WebRtcPeerLoopback, RelayOnlyWithUnreachableTurnGathersNothing) {
  RtcConfiguration relayOnly;
  relayOnly.iceServers = {
      {{"turn:127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "?transport=tcp"},
       "u",
       "p"}};
  relayOnly.iceTransportPolicy = IceTransportPolicy::Relay;
  Side offerer, answerer(relayOnly);
  Negotiated negotiated;
  // Must use trickling candidates: with candidatesFirst, deliver() would fail on the answerer's
  // empty list. The descriptions themselves are expected to apply without any candidate.
  ASSERT_NO_FATAL_FAILURE(negotiate(offerer, answerer, {}, negotiated));
  std::this_thread::sleep_for(2s);
  std::lock_guard lock(answerer.mu);
  // The message after << is evaluated only on failure, when the list is not empty, so at(0) does
  // not throw on the expected path.
  EXPECT_TRUE(answerer.candidates.empty()) << answerer.candidates.at(0).candidate;
}

TEST_F(WebRtcPeerLoopback, BadInputGetsClearErrors) {
  Side answerer;
  EXPECT_FALSE(answerer.peer->setRemoteDescription({"offer", "not an sdp"}).ok());
  EXPECT_FALSE(answerer.peer->setRemoteDescription({"rollback", "v=0"}).ok());
  // Both descriptions above were refused, so neither may have left an offer behind.
  EXPECT_FALSE(answerer.peer->createAnswer().ok()) << "no offer to answer";
  // The explicit string_view selects the JSON form; the candidate is a number where a string is
  // required.
  EXPECT_FALSE(answerer.peer->addIceCandidate(std::string_view("{\"candidate\":5}")).ok());
  // The candidate line is complete, so the missing mid and index are what gets reported.
  EXPECT_EQ(answerer.peer
                ->addIceCandidate(IceCandidateInit{"candidate:1 1 udp 1 1.2.3.4 5 typ host",
                                                   std::nullopt, std::nullopt, std::nullopt})
                .error(),
            "ICE candidate has neither sdpMid nor sdpMLineIndex");
  // This one names no m-line either, so an empty candidate has to be recognised before that rule
  // is applied.
  EXPECT_TRUE(answerer.peer->addIceCandidate(std::string_view("{\"candidate\":\"\"}")).ok())
      << "the end of the candidates is accepted";

  RtcConfiguration noCredential;
  noCredential.iceServers = {{{"turn:127.0.0.1:3478?transport=tcp"}, "", ""}};
  auto refused = WebRtcPeer::create(noCredential);
  // Fatal, because the next line reads the error. Both faulty configurations are refused by
  // create() itself, before there is a peer to negotiate with.
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("needs a user name and a credential"), std::string::npos);
  RtcConfiguration badAddress;
  badAddress.localAddresses = {"not-an-address"};
  EXPECT_FALSE(WebRtcPeer::create(badAddress).ok());
}

}  // namespace
}  // namespace parlune
