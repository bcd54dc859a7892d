// The signaling server's own WebSocket framing: a client's byte stream read frame by frame
// as the server reads it. Checks: a complete header lies inside the data and is at most 14
// bytes; unmasking in two pieces at any split equals unmasking at once and undoes the
// masking; the UTF-8 check agrees with a plain decoder; a server header written for any
// length reads back as that length in its shortest form.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "ws_frame.h"

namespace {

using namespace parlune::server::ws;
using parlune::fuzz::expect;

// Code point by code point, by the definition: no overlong forms, no surrogates, nothing
// past U+10FFFF, no cut-off sequence.
bool referenceUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

// The length a server header announces, and the header's size.
std::pair<std::uint64_t, std::size_t> serverLength(const std::string& header) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(header.at(i)); };
  const std::uint64_t first = byte(1) & 0x7F;
  if (first < 126) return {first, 2};
  if (first == 126) return {(std::uint64_t{byte(2)} << 8) | byte(3), 4};
  std::uint64_t length = 0;
  for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
  return {length, 10};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto length = input.ConsumeIntegral<std::uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
  const auto split = input.ConsumeIntegral<std::size_t>();
  const std::string stream = input.ConsumeRemainingBytesAsString();

  std::string header;
  appendServerHeader(header, Opcode::Text, static_cast<std::size_t>(length));
  const auto [announced, headerSize] = serverLength(header);
  expect(announced == length && headerSize == header.size() && header.size() <= kMaxServerHeader,
         "server header length");
  expect(headerSize == (length < 126 ? 2 : length <= 0xFFFF ? 4 : 10), "shortest length form");

  expect(isValidUtf8(stream) == referenceUtf8(stream), "UTF-8 check");

  std::string_view rest = stream;
  while (!rest.empty()) {
    FrameHeader frame;
    std::string_view error;
    const HeaderStatus status = readClientHeader(rest, frame, error);
    if (status == HeaderStatus::Invalid) {
      expect(!error.empty(), "an invalid header says why");
      break;
    }
    if (status == HeaderStatus::Incomplete) {
      expect(rest.size() < kMaxClientHeader, "incomplete only while shorter than a header");
      break;
    }
    expect(frame.size >= 6 && frame.size <= kMaxClientHeader && frame.size <= rest.size(),
           "header inside the data");
    expect(!isControl(frame.opcode) || (frame.fin && frame.length <= 125), "control frame rules");
    rest.remove_prefix(frame.size);
    const std::size_t available =
        frame.length < rest.size() ? static_cast<std::size_t>(frame.length) : rest.size();
    std::string whole(rest.substr(0, available));
    std::string pieces = whole;
    unmask(whole.data(), whole.size(), frame.mask);
    const std::size_t cut = available == 0 ? 0 : split % (available + 1);
    unmask(pieces.data(), cut, frame.mask, 0);
    unmask(pieces.data() + cut, pieces.size() - cut, frame.mask, cut);
    expect(whole == pieces, "unmasking in pieces");
    for (std::size_t i = 0; i < available; ++i) {
      expect(static_cast<std::uint8_t>(whole[i] ^ frame.mask[i & 3]) ==
                 static_cast<std::uint8_t>(rest[i]),
             "unmasking undoes the mask");
    }
    if (available < frame.length) break;
    rest.remove_prefix(available);
  }
  return 0;
}
