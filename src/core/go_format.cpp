/*
 * Expands a format text by walking it once: ordinary characters are copied, and each % sequence is
 * parsed into flags, width, precision and verb, then rendered with the next argument. Rendering
 * picks between quoted text, plain text and a rebuilt C format handed to snprintf, according to
 * the verb and the type the argument holds. Mistakes in the format don't fail; they appear in the
 * output as "%!" markers, so a log line is still produced.
 */
#include "core/go_format.h"

#include <cinttypes>
#include <cstdio>

namespace parlune {
namespace {

// Width and precision stay as digit text because they are spliced back into a C format unchanged.
// An empty width means none was given.
struct Spec {
  std::string flags;
  std::string width;
  std::string precision;
  bool hasPrecision = false;
  char verb = 0;
};

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is invalid.
std::size_t utf8Length(std::string_view text, std::size_t i, char32_t& rune) {
  // Bytes are compared as unsigned; a plain char may be negative for 0x80 and above, which would
  // break the range tests.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    rune = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, rune = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, rune = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, rune = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this check also keeps the loop below
  // from reading past it.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode. C0 80, for example, decodes to
  // 0, below the two-byte minimum of 0x80.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return length;
}

// Width counts bytes, not characters. "ab" with width 5 gets three spaces in front, or behind with
// the '-' flag; longer text is never cut.
std::string padded(std::string text, const Spec& spec) {
  if (spec.width.empty()) return text;
  const std::size_t width = static_cast<std::size_t>(std::stoul(spec.width));
  if (text.size() >= width) return text;
  const bool left = spec.flags.find('-') != std::string::npos;
  return left ? text + std::string(width - text.size(), ' ')
              : std::string(width - text.size(), ' ') + text;
}

// Rebuilds a C format from the parsed parts, so "%08.3f" goes to snprintf as it was written. The
// length modifier must match the type actually held, which is why the variant is tested before a
// conversion is chosen.
std::string printfNumber(const Spec& spec, const FormatArg::Value& value) {
  std::string format = "%" + spec.flags + spec.width;
  if (spec.hasPrecision) format += "." + spec.precision;
  char buffer[128];
  // The floating conversions need a double, so integers are widened first. A bool or text argument
  // leaves the number at 0.
  if (spec.verb == 'f' || spec.verb == 'g' || spec.verb == 'e') {
    double number = 0;
    if (auto* d = std::get_if<double>(&value)) number = *d;
    if (auto* i = std::get_if<std::int64_t>(&value)) number = static_cast<double>(*i);
    if (auto* u = std::get_if<std::uint64_t>(&value)) number = static_cast<double>(*u);
    format += spec.verb;
    std::snprintf(buffer, sizeof buffer, format.c_str(), number);
    return buffer;
  }
  const char* conversion = spec.verb == 'x' ? PRIx64 : PRId64;
  if (auto* i = std::get_if<std::int64_t>(&value)) {
    // C would print a negative value in hex as its two's complement. Printing the sign and then
    // the magnitude turns -255 into "-ff".
    if (spec.verb == 'x' && *i < 0) {
      format += PRIx64;
      std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<std::uint64_t>(-*i));
      return std::string("-") + buffer;
    }
    format += conversion;
    std::snprintf(buffer, sizeof buffer, format.c_str(), *i);
    return buffer;
  }
  if (auto* u = std::get_if<std::uint64_t>(&value)) {
    format += spec.verb == 'x' ? PRIx64 : PRIu64;
    std::snprintf(buffer, sizeof buffer, format.c_str(), *u);
    return buffer;
  }
  if (auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  // A double reaches this point under %d or %x; passing it to an integer conversion would be
  // undefined, so %g is used.
  if (auto* d = std::get_if<double>(&value)) {
    std::snprintf(buffer, sizeof buffer, "%g", *d);
    return buffer;
  }
  return padded(std::string(std::get<std::string_view>(value)), spec);
}

// The form without width or precision, shared by %s, %v, %t and %q and by the marker for unknown
// verbs.
std::string plainText(const FormatArg::Value& value) {
  if (auto* s = std::get_if<std::string_view>(&value)) return std::string(*s);
  if (auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&value)) return std::to_string(*u);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", std::get<double>(value));
  return buffer;
}

std::string render(const Spec& spec, const FormatArg& arg) {
  const auto& value = arg.value();
  switch (spec.verb) {
    case 'q':
      return padded(quoteText(plainText(value)), spec);
    case 't':
    case 's':
    case 'v':
      if (std::holds_alternative<double>(value) || std::holds_alternative<std::int64_t>(value) ||
          std::holds_alternative<std::uint64_t>(value)) {
        return spec.width.empty() && !spec.hasPrecision
                   ? plainText(value)
                   : printfNumber({spec.flags, spec.width, spec.precision, spec.hasPrecision, 'g'},
                                  value);
      }
      return padded(plainText(value), spec);
    case 'd':
    case 'x':
    case 'f':
    case 'g':
    case 'e':
      return printfNumber(spec, value);
    default:
      // An unknown verb still uses up its argument, so later verbs stay aligned: %z with 5 gives
      // "%!z(5)".
      return std::string("%!") + spec.verb + "(" + plainText(value) + ")";
  }
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    const std::size_t length = utf8Length(text, i, rune);
    // An invalid byte is escaped alone, as in \xff, and the scan moves on by one byte, so valid
    // text after it is still recognised.
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
      ++i;
      continue;
    }
    switch (rune) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (rune < 0x20 || rune == 0x7F) {
          out += "\\x";
          out += hex[rune >> 4];
          out += hex[rune & 0xF];
        } else if ((rune >= 0x80 && rune < 0xA0) || rune == 0xAD || rune == 0xFEFF ||
                   (rune >= 0x2028 && rune <= 0x2029)) {
          char buffer[16];
          // Escapes characters that are invisible or act as line breaks, such as U+2028. All of
          // them lie below 0x10000, so four hex digits suffice.
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(rune));
          out += buffer;
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

// Arguments are taken strictly in order, and surplus ones are ignored. Text arguments are only
// views, so their storage must live until this returns; args may be null when count is 0.
std::string formatArgs(std::string_view format, const FormatArg* args, std::size_t count) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    std::size_t j = i + 1;
    while (j < format.size() &&
           std::string_view("-+ #0").find(format[j]) != std::string_view::npos) {
      spec.flags += format[j++];
    }
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') spec.width += format[j++];
    if (j < format.size() && format[j] == '.') {
      spec.hasPrecision = true;
      ++j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9')
        spec.precision += format[j++];
      // A dot without digits means precision zero, so "%.f" acts as "%.0f".
      if (spec.precision.empty()) spec.precision = "0";
    }
    // The text ended before a verb, as in "50%", so there is nothing left to render.
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[j];
    // Leaves i on the verb; the loop's own increment then steps past it.
    i = j;
    if (next >= count) {
      out += std::string("%!") + spec.verb + "(MISSING)";
      continue;
    }
    out += render(spec, args[next++]);
  }
  return out;
}

}  // namespace parlune
