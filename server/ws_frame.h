#pragma once
// WebSocket framing (RFC 6455) for the server end of a connection: reading the frames a client
// sends (always masked) and writing the frames the server sends (never masked). No extension
// is ever negotiated, so the reserved bits must be clear.
//
// The server frames its own messages instead of going through a general WebSocket stream so
// that it can read every frame a client has sent with one read, and write every message queued
// for a client with one write: on a busy relay the system calls per message are what costs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parlune::server::ws {

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

inline bool isControl(Opcode opcode) {
  return (static_cast<std::uint8_t>(opcode) & 0x8) != 0;
}

// The largest header a client frame can have: 2 bytes, an 8-byte length and the 4-byte mask.
inline constexpr std::size_t kMaxClientHeader = 14;
// The largest header the server writes: 2 bytes and an 8-byte length.
inline constexpr std::size_t kMaxServerHeader = 10;

struct FrameHeader {
  bool fin = false;
  Opcode opcode = Opcode::Continuation;
  std::uint64_t length = 0;  // payload bytes
  std::uint8_t mask[4] = {};
  std::size_t size = 0;  // header bytes
};

enum class HeaderStatus { Complete, Incomplete, Invalid };

// Reads the header of a client frame from the front of data. On Invalid, error says what is
// wrong with it (for the log line).
HeaderStatus readClientHeader(std::string_view data, FrameHeader& header, std::string_view& error);

// Undoes the client's masking in place; offset is where data starts within the frame's payload.
void unmask(char* data, std::size_t size, const std::uint8_t mask[4], std::size_t offset = 0);

// Appends the header of an unfragmented, unmasked frame with this payload length.
void appendServerHeader(std::string& out, Opcode opcode, std::size_t length);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF),
// as a text message must be.
bool isValidUtf8(std::string_view text);

// Whether a client may send this status code in a close frame.
bool isValidCloseCode(std::uint16_t code);

}  // namespace parlune::server::ws
