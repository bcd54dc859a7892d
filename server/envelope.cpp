/*
 * Reads and writes the signaling messages as JSON text without building a tree of values. A
 * scanner walks the text once with a single position, checks the grammar and decodes just the
 * strings a caller asks for; parseEnvelope and textMember drive it over an object's members and
 * refuse the whole text at the first error or at trailing characters. The message builders go the
 * other way: they join fixed pieces with the given texts and escape nothing, so those texts must
 * already be fit to stand inside JSON.
 */
#include "envelope.h"

#include <array>

namespace parlune::server {
namespace {

// Bounds the recursion of value(), so that a text of many thousand opening brackets is refused
// instead of exhausting the stack. A member's value starts at depth 1, so 128 nested arrays pass
// and a 129th is refused.
constexpr int kMaxDepth = 128;

// A validating JSON scanner (RFC 8259) over one text. Values are skipped, except member
// names and the few texts the caller asks to have decoded.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  bool atEnd() {
    skipSpace();
    return i_ == s_.size();
  }
  std::size_t position() const { return i_; }
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // White space is stepped over even when c is not found, so a false answer may still have moved
  // the position; between tokens that changes nothing.
  bool consume(char c) {
    skipSpace();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool peekIs(char c) {
    skipSpace();
    return i_ < s_.size() && s_[i_] == c;
  }

  // Skips one value, chosen by its first character. On success the position is just behind it with
  // no white space taken, which lets parseEnvelope cut the payload out exactly. On failure the
  // position means nothing and the scan must end.
  bool value(int depth) {
    skipSpace();
    if (i_ >= s_.size() || depth > kMaxDepth) return false;
    switch (s_[i_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  // A string at the current position; decoded into out when given.
  bool string(std::string* out) {
    skipSpace();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      // Plain characters are taken a run at a time: most texts have no escape at all.
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      // Text is appended and out is not cleared first, so callers pass in an empty string.
      if (out && i_ > run) out->append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) return false;
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned unit = 0;
          if (!hex4(unit)) return false;
          char32_t rune = unit;
          // Two escapes can make one character. For D83D followed by DE00, 0x3D << 10 is 0xF400
          // and 0xDE00 - 0xDC00 is 0x200, so the rune is 0x10000 + 0xF400 + 0x200 = 0x1F600. A
          // half without its partner becomes U+FFFD, as it has no valid UTF-8 form.
          if (unit >= 0xD800 && unit < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' &&
              s_[i_ + 1] == 'u') {
            const std::size_t save = i_;
            i_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              rune = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;  // the next escape stands on its own
              rune = 0xFFFD;
            }
          } else if (unit >= 0xD800 && unit < 0xE000) {
            rune = 0xFFFD;  // a lone surrogate
          }
          if (out) appendUtf8(*out, rune);
          continue;
        }
        default:
          return false;
      }
      if (out) out->push_back(plain);
    }
    return false;
  }

 private:
  bool object(int depth) {
    ++i_;  // '{'
    if (consume('}')) return true;
    // Another member is required after each comma, so a trailing comma as in {"a":1,} fails at the
    // missing name.
    do {
      if (!string(nullptr) || !consume(':') || !value(depth + 1)) return false;
    } while (consume(','));
    return consume('}');
  }

  bool array(int depth) {
    ++i_;  // '['
    if (consume(']')) return true;
    do {
      if (!value(depth + 1)) return false;
    } while (consume(','));
    return consume(']');
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  // Stops at the first character that cannot continue the number and leaves judging it to the
  // caller: in 01 the zero is taken alone, and the 1 then fails where a comma or a closing bracket
  // is expected.
  bool number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(unsigned& unit) {
    if (i_ + 4 > s_.size()) return false;
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // The rune's bits are split into groups of six from the low end. U+20AC takes three bytes:
  // 0x20AC >> 12 is 2, which gives E2, and the two lower groups give 82 and AC.
  static void appendUtf8(std::string& out, char32_t rune) {
    if (rune < 0x80) {
      out.push_back(static_cast<char>(rune));
    } else if (rune < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
      out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else if (rune < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
      out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
      out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

constexpr std::array<std::string_view, 5> kRelayedTypes = {"offer", "answer", "ice-candidate",
                                                           "disconnect", "error"};

}  // namespace

// The payload points into text, so text must outlive the envelope. Members with other names are
// checked and dropped, and an absent type just leaves type empty: {} is accepted here.
std::optional<Envelope> parseEnvelope(std::string_view text) {
  Scanner scan(text);
  if (!scan.consume('{')) return std::nullopt;
  Envelope envelope;
  if (!scan.consume('}')) {
    do {
      std::string name;
      if (!scan.string(&name) || !scan.consume(':')) return std::nullopt;
      if (name == "type" || name == "to" || name == "from") {
        std::string member;
        if (!scan.peekIs('"') || !scan.string(&member)) return std::nullopt;
        // A from member has been checked for being a text and is then dropped, since Envelope has
        // no place for it.
        if (name == "type") envelope.type = std::move(member);
        if (name == "to") envelope.to = std::move(member);
      } else if (name == "payload") {
        // White space goes first so that the slice starts at the value itself: for {"payload": [1]
        // } it is [1], without the spaces around it.
        scan.skipSpace();
        const std::size_t start = scan.position();
        if (!scan.value(1)) return std::nullopt;
        envelope.payload = text.substr(start, scan.position() - start);
      } else if (!scan.value(1)) {
        return std::nullopt;
      }
    } while (scan.consume(','));
    if (!scan.consume('}')) return std::nullopt;
  }
  if (!scan.atEnd()) return std::nullopt;
  return envelope;
}

bool isRelayedType(std::string_view type) {
  for (std::string_view relayed : kRelayedTypes) {
    if (type == relayed) return true;
  }
  return false;
}

std::string relayedMessage(std::string_view type, std::string_view from, std::string_view to,
                           std::string_view payload) {
  std::string out;
  // 40 is the length of all the fixed pieces together (9+1+9+1+7+1+11+1), so appending never has
  // to grow the string.
  out.reserve(40 + type.size() + from.size() + to.size() + payload.size());
  out += "{\"type\":\"";
  out += type;
  out += '"';
  if (!from.empty()) {
    out += ",\"from\":\"";
    out += from;
    out += '"';
  }
  if (!to.empty()) {
    out += ",\"to\":\"";
    out += to;
    out += '"';
  }
  if (!payload.empty()) {
    out += ",\"payload\":";
    out += payload;
  }
  out += '}';
  return out;
}

std::string welcomeMessage(std::string_view code) {
  return std::string("{\"type\":\"welcome\",\"payload\":{\"id\":\"") + std::string(code) + "\"}}";
}

std::string challengeMessage(std::string_view nonceHex) {
  return std::string("{\"type\":\"challenge\",\"payload\":{\"nonce\":\"") + std::string(nonceHex) +
         "\"}}";
}

// The scan goes on to the end after the member is found, so a later duplicate or a later error
// still counts. A member that is present but empty gives an empty text, not nothing.
std::optional<std::string> textMember(std::string_view object, std::string_view name) {
  Scanner scan(object);
  if (!scan.consume('{')) return std::nullopt;
  std::optional<std::string> found;
  if (!scan.consume('}')) {
    do {
      std::string member;
      if (!scan.string(&member) || !scan.consume(':')) return std::nullopt;
      if (member == name && scan.peekIs('"')) {
        std::string value;
        if (!scan.string(&value)) return std::nullopt;
        found = std::move(value);
      } else {
        if (member == name) found.reset();  // a later duplicate wins, also when not a text
        if (!scan.value(1)) return std::nullopt;
      }
    } while (scan.consume(','));
    if (!scan.consume('}')) return std::nullopt;
  }
  if (!scan.atEnd()) return std::nullopt;
  return found;
}

std::string peerNotFoundMessage(std::string_view code) {
  return std::string("{\"type\":\"error\",\"payload\":{\"reason\":\"peer_not_found\",\"id\":\"") +
         std::string(code) + "\"}}";
}

}  // namespace parlune::server
