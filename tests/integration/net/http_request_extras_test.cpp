// What calls between local processes add to httpGet/httpPost: header lines (the owner's
// secret), which never follow a redirect, and a stop request that ends the transfer.

#include <gtest/gtest.h>

#include "net/http_get.h"
#include "support/http_test_server.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;

constexpr const char* kSecretLine = "X-Parlune-Control-Secret: s3cret";

TEST(HttpRequestExtras, HeadersAreSentWithGetAndPost) {
  HttpTestServer server;
  server.respond("/state", {200, "", "{}"});
  const HttpRequestExtras extras{{kSecretLine}, {}, {}};
  ASSERT_TRUE(httpGet(server.baseURL() + "/state", 2s, extras).ok());
  auto posted = httpPost(server.baseURL() + "/state", "{\"a\":1}", "application/json", 2s, extras);
  ASSERT_TRUE(posted.ok()) << posted.error();
  ASSERT_TRUE(httpGet(server.baseURL() + "/state", 2s).ok());
  EXPECT_EQ(server.requestHeader("X-Parlune-Control-Secret"),
            (std::vector<std::string>{"s3cret", "s3cret", ""}));
  EXPECT_EQ(server.requestHeader("Content-Type")[1], "application/json");
}

TEST(HttpRequestExtras, ASecretNeverFollowsARedirect) {
  HttpTestServer server;
  HttpTestServer elsewhere;
  elsewhere.respond("/landing", {200, "", "landed"});
  server.respond("/moved", {302, "", "", "text/plain", elsewhere.baseURL() + "/landing"});

  auto withSecret = httpGet(server.baseURL() + "/moved", 2s, {{kSecretLine}, {}, {}});
  ASSERT_TRUE(withSecret.ok()) << withSecret.error();
  EXPECT_EQ(withSecret->statusCode, 302);
  EXPECT_TRUE(elsewhere.requestLines().empty());

  // A plain GET still follows it.
  auto plain = httpGet(server.baseURL() + "/moved", 2s);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->body, "landed");
  EXPECT_EQ(elsewhere.requestHeader("X-Parlune-Control-Secret"), std::vector<std::string>{""});
}

TEST(HttpRequestExtras, AStopRequestEndsTheTransferWithAnError) {
  HttpTestServer server;
  server.respond("/state", {200, "", "{}"});
  std::stop_source stop;
  stop.request_stop();
  const std::string url = server.baseURL() + "/state";
  // Without a time limit, the stop is what ends it.
  auto got = httpGet(url, 0ms, {{}, stop.get_token(), {}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Get \"" + url + "\": ", 0), 0u) << got.error();
  auto posted = httpPost(url, "", "", 0ms, {{}, stop.get_token(), {}});
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error().rfind("Post \"" + url + "\": ", 0), 0u) << posted.error();
}

}  // namespace
}  // namespace parlune
