#include <gtest/gtest.h>

#include "net/proxy_env.h"
#include "net/url.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::ScopedEnv;

TEST(ParseURL, PartsOfTheSupportedSchemes) {
  auto ws = parseURL("WSS://Signal.Example.com/ws?x=1#frag");
  ASSERT_TRUE(ws.ok()) << ws.error();
  EXPECT_EQ(ws->scheme, "wss");
  EXPECT_EQ(ws->host, "signal.example.com");
  EXPECT_EQ(ws->port, "443");
  EXPECT_EQ(ws->authority, "Signal.Example.com");
  EXPECT_EQ(ws->target, "/ws?x=1");

  auto v6 = parseURL("ws://user:pa%40ss@[::1]:8080?q");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "8080");
  EXPECT_EQ(v6->authority, "[::1]:8080");
  EXPECT_EQ(v6->target, "/?q");
  EXPECT_EQ(v6->userInfo, "user:pa%40ss");
  EXPECT_EQ(parseURL("http://h")->port, "80");

  for (const char* bad : {"signal.example/ws", "ftp://h/", "ws:///path", "ws://h:99999/",
                          "ws://h:8o/", "ws://[::1/"}) {
    EXPECT_FALSE(parseURL(bad).ok()) << bad;
  }
}

TEST(QueryEscape, FormEncoding) {
  EXPECT_EQ(queryEscape("CORP\\PC 1"), "CORP%5CPC+1");
  EXPECT_EQ(queryEscape("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(queryEscape("ç&=/?"), "%C3%A7%26%3D%2F%3F");
  EXPECT_EQ(encodeQuery({{"b", "2"}, {"a", "1"}, {"B", "x y"}}), "B=x+y&a=1&b=2");
  EXPECT_EQ(percentDecode("p%40ss%zz%4"), "p@ss%zz%4");
}

TEST(Loopback, NamesAndAddresses) {
  for (const char* host : {"localhost", "LOCALHOST", "x.localhost", "127.0.0.1", "127.8.9.10",
                           "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"10.0.0.1", "localhost.example", "::2", "example.com"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(NoProxy, Matching) {
  struct Case {
    const char* list;
    const char* host;
    const char* port;
    bool exempt;
  };
  for (const Case& c : {
           Case{"*", "anything.example", "443", true},
           Case{"example.com", "example.com", "443", true},
           Case{"example.com", "signal.example.com", "443", true},
           Case{"example.com", "badexample.com", "443", false},
           Case{".example.com", "example.com", "443", false},
           Case{".example.com", "a.example.com", "443", true},
           Case{"*.example.com", "a.example.com", "443", true},
           Case{"example.com:8443", "example.com", "443", false},
           Case{"example.com:8443", "example.com", "8443", true},
           Case{" other.org , EXAMPLE.com ", "example.com", "80", true},
           Case{"10.0.0.0/8", "10.1.2.3", "80", true},
           Case{"10.0.0.0/8", "11.1.2.3", "80", false},
           Case{"192.168.1.5", "192.168.1.5", "80", true},
           Case{"fd00::/8", "fd12::1", "80", true},
           Case{":80,,", "example.com", "80", false},
           Case{"", "example.com", "80", false},
       }) {
    EXPECT_EQ(noProxyMatches(c.list, c.host, c.port), c.exempt)
        << c.list << " / " << c.host << ":" << c.port;
  }
}

class ProxyChoiceTest : public ::testing::Test {
 protected:
  ScopedEnv httpsUpper{"HTTPS_PROXY", std::nullopt};
  ScopedEnv httpsLower{"https_proxy", std::nullopt};
  ScopedEnv httpUpper{"HTTP_PROXY", std::nullopt};
  ScopedEnv httpLower{"http_proxy", std::nullopt};
  ScopedEnv noUpper{"NO_PROXY", std::nullopt};
  ScopedEnv noLower{"no_proxy", std::nullopt};

  std::optional<ProxyChoice> choose(const std::string& url) {
    auto chosen = proxyFor(parseURL(url).value());
    EXPECT_TRUE(chosen.ok()) << chosen.error();
    return chosen.valueOr(std::nullopt);
  }
};

TEST_F(ProxyChoiceTest, SecureAndPlainTargetsUseTheirVariables) {
  ScopedEnv https("https_proxy", std::string("http://user:p%40ss@proxy.corp:3128"));
  ScopedEnv http("http_proxy", std::string("plainproxy:8080"));
  auto secure = choose("wss://signal.example/ws");
  ASSERT_TRUE(secure);
  EXPECT_EQ(secure->host, "proxy.corp");
  EXPECT_EQ(secure->port, "3128");
  EXPECT_EQ(secure->user, "user");
  EXPECT_EQ(secure->password, "p@ss");
  auto plain = choose("ws://signal.example/ws");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->host, "plainproxy");
  EXPECT_FALSE(plain->hasCredentials());
}

TEST_F(ProxyChoiceTest, LoopbackAndExemptHostsGoDirect) {
  ScopedEnv https("HTTPS_PROXY", std::string("http://proxy.corp:3128"));
  ScopedEnv no("no_proxy", std::string(".internal"));
  EXPECT_FALSE(choose("wss://127.0.0.1:8443/ws"));
  EXPECT_FALSE(choose("wss://localhost/ws"));
  EXPECT_FALSE(choose("wss://signal.internal/ws"));
  EXPECT_TRUE(choose("wss://signal.example/ws"));
  EXPECT_FALSE(choose("ws://signal.example/ws"));  // no http_proxy set
}

TEST_F(ProxyChoiceTest, UnusableProxyIsAnError) {
  ScopedEnv https("HTTPS_PROXY", std::string("socks5://proxy.corp:1080"));
  EXPECT_FALSE(proxyFor(parseURL("wss://signal.example/ws").value()).ok());
}

}  // namespace
}  // namespace parlune
