/*
 * Splits http, https, ws and wss URLs into the fields of ParsedURL, and escapes, decodes and
 * classifies pieces of them. parseURL narrows string views step by step: scheme, then authority
 * and target, then user information, host and port, returning an error at the first piece that
 * does not fit. It decodes no percent escapes, so userInfo stays raw until it is passed to
 * percentDecode. The functions share no state.
 */
#include "net/url.h"

#include <arpa/inet.h>

#include "core/text.h"

namespace parlune {
namespace {

std::string_view defaultPort(std::string_view scheme) {
  return (scheme == "https" || scheme == "wss") ? "443" : "80";
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<ParsedURL> parseURL(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) {
    return Error("malformed URL " + std::string(url) + ": missing scheme");
  }
  ParsedURL out;
  out.scheme = toLowerASCII(url.substr(0, schemeEnd));
  if (out.scheme != "http" && out.scheme != "https" && out.scheme != "ws" && out.scheme != "wss") {
    return Error("malformed URL " + std::string(url) + ": unsupported scheme " +
                 std::string(url.substr(0, schemeEnd)));
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (const std::size_t fragment = target.find('#'); fragment != std::string_view::npos) {
    target = target.substr(0, fragment);
  }
  // The last '@' separates, so "a:b@c@host" gives the user information "a:b@c". It is cut off
  // before the authority is stored, which keeps credentials out of the Host header.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out.userInfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  out.authority = std::string(authority);
  std::string_view hostPart = authority;
  std::string_view portPart;
  // Brackets are handled first because the address has colons of its own: "[::1]:8443" gives host
  // "::1" and port "8443".
  if (!hostPart.empty() && hostPart.front() == '[') {
    const std::size_t close = hostPart.find(']');
    if (close == std::string_view::npos) {
      return Error("malformed URL " + std::string(url) + ": unclosed IPv6 literal");
    }
    std::string_view after = hostPart.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("malformed URL " + std::string(url) + ": bad port");
      portPart = after.substr(1);
    }
    hostPart = hostPart.substr(1, close - 1);
  } else if (const std::size_t colon = hostPart.rfind(':'); colon != std::string_view::npos) {
    portPart = hostPart.substr(colon + 1);
    hostPart = hostPart.substr(0, colon);
  }
  if (hostPart.empty()) return Error("malformed URL " + std::string(url) + ": missing host");
  for (char c : portPart) {
    if (c < '0' || c > '9') return Error("malformed URL " + std::string(url) + ": bad port");
  }
  // The length check runs first so that std::stoi sees at most five digits and cannot overflow;
  // "70000" passes it and fails the range check.
  if (portPart.size() > 5 || (!portPart.empty() && std::stoi(std::string(portPart)) > 65535)) {
    return Error("malformed URL " + std::string(url) + ": bad port");
  }
  out.host = toLowerASCII(hostPart);
  out.port = portPart.empty() ? std::string(defaultPort(out.scheme)) : std::string(portPart);
  // A request target must start with a slash, so "?a=1" becomes "/?a=1" and an empty target
  // becomes "/".
  out.target =
      target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return out;
}

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte such as 0xE9 could turn negative and index
    // outside kHex. Here it gives "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoded output is not scanned again, so "%2541" yields "%41". A "+" stays a plus, so this
    // does not reverse queryEscape for spaces.
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string encodeQuery(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {  // std::map orders keys by their bytes
    // Even an empty key and value append "=", so out is empty only before the first pair.
    if (!out.empty()) out += '&';
    out += queryEscape(key) + "=" + queryEscape(value);
  }
  return out;
}

bool isLoopbackHost(std::string_view host) {
  const std::string name = toLowerASCII(host);
  if (name == "localhost" || endsWith(name, ".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace parlune
