/*
 * Decides from the environment whether a connection goes through an HTTP proxy, and which one.
 * proxyFor() goes from the loopback test to the scheme's variable, then to the exclusion list, and
 * parses the proxy address only when none of these has settled on a direct connection. An empty
 * optional means direct; an error means the configured address cannot be used. The variables are
 * read anew on each call and nothing is cached.
 */
#include "net/proxy_env.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/text.h"

namespace parlune {
namespace {

std::string firstEnv(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so the lower-case name still gets its turn.
    if (value && *value) return value;
  }
  return {};
}

// An IP address as 16 bytes (IPv4 mapped into IPv6), or nullopt for a host name.
std::optional<std::array<unsigned char, 16>> ipBytes(const std::string& text) {
  std::array<unsigned char, 16> out{};
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xFF;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool inCIDR(const std::array<unsigned char, 16>& ip, const std::string& cidr) {
  const std::size_t slash = cidr.find('/');
  auto network = ipBytes(cidr.substr(0, slash));
  if (!network) return false;
  const bool v4 = cidr.find(':') == std::string::npos;
  int bits = 0;
  try {
    // Throws when no number follows the slash or it is too large for an int; such an entry matches
    // nothing.
    bits = std::stoi(cidr.substr(slash + 1));
  } catch (...) {
    return false;
  }
  if (bits < 0 || bits > (v4 ? 32 : 128)) return false;
  if (v4) bits += 96;
  for (int i = 0; i < bits; ++i) {
    // Bits count from the top of each byte: bit 9 is byte 1 with mask 0x40.
    const int byte = i / 8, mask = 0x80 >> (i % 8);
    if ((ip[byte] & mask) != ((*network)[byte] & mask)) return false;
  }
  return true;
}

// Splits "host:port" or "[v6]:port"; a bare IPv6 literal has no port.
void splitHostPort(const std::string& entry, std::string& host, std::string& port) {
  host = entry;
  port.clear();
  if (!entry.empty() && entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close != std::string::npos) {
      host = entry.substr(1, close - 1);
      if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    }
    return;
  }
  const std::size_t colon = entry.rfind(':');
  // First and last colon must be the same one. "example.com:8080" is split, while "2001:db8::1"
  // stays whole as the host.
  if (colon != std::string::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

}  // namespace

bool noProxyMatches(const std::string& noProxy, const std::string& host, const std::string& port) {
  const std::string target = toLowerASCII(host);
  const auto targetIP = ipBytes(target);
  std::size_t start = 0;
  // The last entry sets start one past the size, which ends the loop; an empty list gives a single
  // empty entry and no match.
  while (start <= noProxy.size()) {
    std::size_t end = noProxy.find(',', start);
    if (end == std::string::npos) end = noProxy.size();
    const std::string entry = toLowerASCII(trimSpace(noProxy.substr(start, end - start)));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (targetIP && inCIDR(*targetIP, entry)) return true;
      continue;
    }
    std::string entryHost, entryPort;
    splitHostPort(entry, entryHost, entryPort);
    // An entry with a port excludes only that port of the host.
    if (!entryPort.empty() && entryPort != port) continue;
    // Addresses are compared as bytes and never fall through to the suffix tests for names.
    if (const auto entryIP = ipBytes(entryHost)) {
      if (targetIP && *targetIP == *entryIP) return true;
      continue;
    }
    // "*.example.com" becomes ".example.com", which the next test treats as subdomains only.
    if (startsWith(entryHost, "*.")) entryHost = entryHost.substr(1);
    if (entryHost.empty()) continue;
    if (entryHost.front() == '.') {
      if (endsWith(target, entryHost)) return true;  // subdomains only
      continue;
    }
    // The added dot keeps the match on a label boundary: "example.com" covers api.example.com but
    // not myexample.com.
    if (target == entryHost || endsWith(target, "." + entryHost)) return true;
  }
  return false;
}

Result<std::optional<ProxyChoice>> proxyFor(const ParsedURL& target) {
  if (isLoopbackHost(target.host)) return std::optional<ProxyChoice>();
  const std::string proxy = target.secure() ? firstEnv("HTTPS_PROXY", "https_proxy")
                                            : firstEnv("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return std::optional<ProxyChoice>();
  // Tested before the address is parsed, so an excluded target is reached even when the proxy
  // setting is malformed.
  if (noProxyMatches(firstEnv("NO_PROXY", "no_proxy"), target.host, target.port)) {
    return std::optional<ProxyChoice>();
  }
  const std::string withScheme = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  auto parsed = parseURL(withScheme);
  if (!parsed.ok()) return Error("invalid proxy address " + proxy + ": " + parsed.error());
  if (parsed->scheme != "http") {
    return Error("proxy: unsupported proxy scheme " + parsed->scheme);
  }
  ProxyChoice choice{parsed->host, parsed->port, {}, {}};
  if (!parsed->userInfo.empty()) {
    const std::size_t colon = parsed->userInfo.find(':');
    // Decoding follows the split, so an escaped colon stays in the name: "a%3Ab:c" gives user
    // "a:b" and password "c". Without a colon the whole text is the user.
    choice.user = percentDecode(parsed->userInfo.substr(0, colon));
    if (colon != std::string::npos)
      choice.password = percentDecode(parsed->userInfo.substr(colon + 1));
  }
  return std::optional<ProxyChoice>(choice);
}

}  // namespace parlune
