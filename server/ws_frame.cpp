/*
 * Reads and writes the framing of WebSocket messages and checks the text and close codes they
 * carry. The functions keep no state between calls: the caller holds the buffer, and after an
 * incomplete header passes it again from the frame's first byte with more data. Header fields may
 * be partly written before a failure, so they count only when the status is Complete.
 */
#include "ws_frame.h"

#include <cstring>

namespace parlune::server::ws {

HeaderStatus readClientHeader(std::string_view data, FrameHeader& header, std::string_view& error) {
  if (data.size() < 2) return HeaderStatus::Incomplete;
  const auto b0 = static_cast<std::uint8_t>(data[0]);
  const auto b1 = static_cast<std::uint8_t>(data[1]);
  header.fin = (b0 & 0x80) != 0;
  if ((b0 & 0x70) != 0) {
    error = "reserved bits set";
    return HeaderStatus::Invalid;
  }
  const std::uint8_t opcode = b0 & 0x0F;
  switch (opcode) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x8:
    case 0x9:
    case 0xA:
      header.opcode = static_cast<Opcode>(opcode);
      break;
    default:
      error = "unknown opcode";
      return HeaderStatus::Invalid;
  }
  if ((b1 & 0x80) == 0) {
    error = "unmasked client frame";
    return HeaderStatus::Invalid;
  }
  // Values up to 125 are the length itself; 126 and 127 announce two or eight further bytes,
  // highest first. Bytes 0x01 0x2C after 126 give 300.
  std::uint64_t length = b1 & 0x7F;
  std::size_t at = 2;
  if (length == 126) {
    if (data.size() < at + 2) return HeaderStatus::Incomplete;
    length = (std::uint64_t{static_cast<std::uint8_t>(data[2])} << 8) |
             static_cast<std::uint8_t>(data[3]);
    at += 2;
    if (length < 126) {
      error = "length not in its shortest form";
      return HeaderStatus::Invalid;
    }
  } else if (length == 127) {
    if (data.size() < at + 8) return HeaderStatus::Incomplete;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<std::uint8_t>(data[2 + i]);
    at += 8;
    // Eight bytes are allowed only from 65536 up, and the standard requires the top bit to be
    // zero.
    if (length < 0x10000 || (length >> 63) != 0) {
      error = "length not in its shortest form";
      return HeaderStatus::Invalid;
    }
  }
  if (isControl(header.opcode)) {
    if (!header.fin) {
      error = "fragmented control frame";
      return HeaderStatus::Invalid;
    }
    if (length > 125) {
      error = "control frame too long";
      return HeaderStatus::Invalid;
    }
  }
  // Checked after the length rules, so a bad frame is refused without waiting for its mask.
  if (data.size() < at + 4) return HeaderStatus::Incomplete;
  std::memcpy(header.mask, data.data() + at, 4);
  header.length = length;
  // Counts the header alone, mask included: 6, 8 or 14 bytes. The payload starts there.
  header.size = at + 4;
  return HeaderStatus::Complete;
}

// Works in place and piece by piece: offset is the position of data[0] in the payload. At offset 5
// the key starts with mask[1], since 5 & 3 is 1.
void unmask(char* data, std::size_t size, const std::uint8_t mask[4], std::size_t offset) {
  std::uint8_t key[4];
  for (std::size_t k = 0; k < 4; ++k) key[k] = mask[(offset + k) & 3];
  // A plain byte loop over a four-byte key: the compiler turns it into wide XORs.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(data[i] ^ key[i & 3]);
}

// Writes a final, unmasked frame header in the shortest length form: 300 becomes 126, 0x01, 0x2C.
void appendServerHeader(std::string& out, Opcode opcode, std::size_t length) {
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  if (length < 126) {
    out.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xFF));
    }
  }
}

bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Signaling messages are almost all ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      // A set top bit means a non-ASCII byte among the eight; the code below then goes on byte by
      // byte.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;   // overlong
      if (c == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    // n - i counts the lead byte too: E2 82 leaves 2 with extra 2 and fails. Text split across
    // frames must therefore be joined before this check.
    if (n - i <= extra) return false;  // the sequence is cut off
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Codes such as 1005 and 1006 give false: the standard reserves them for local reporting and bars
// them from close frames.
bool isValidCloseCode(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;  // registered and private use
  switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
      return true;
    default:
      return false;
  }
}

}  // namespace parlune::server::ws
