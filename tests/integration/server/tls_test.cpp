// parlune-server over TLS, with a certificate from a test CA made for the test.

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>

#include "server_test_util.h"

namespace parlune::testing {
namespace {

// A CA and a server certificate for localhost and 127.0.0.1, made with the openssl tool.
class TestCertificates {
 public:
  TestCertificates() {
    const auto run = [&](const std::vector<std::string>& argv) {
      ProcessOptions options;
      options.workingFolder = dir_.path();
      const ProcessResult result = runProcess(argv, options);
      ASSERT_EQ(result.exitCode, 0) << result.err;
    };
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Parlune Test CA"});
    run(ca);
    std::vector<std::string> request = {"openssl", "req"};
    request.insert(request.end(), ec.begin(), ec.end());
    request.insert(request.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
    run(request);
    writeFile(dir_.file("ext.cnf"),
              "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\n");
    run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"});
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
};

boost::asio::ssl::context clientContext(const std::string& caFile) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  if (!caFile.empty()) context.load_verify_file(caFile);
  return context;
}

class TlsServer : public ::testing::Test {
 protected:
  TestCertificates certificates_;
  ParluneServerProcess server_{{"--tls-cert", certificates_.file("server.pem"), "--tls-key",
                                certificates_.file("server.key"), "--app-version", "3.0.0"}};
};

TEST_F(TlsServer, SignalingAndEndpointsWorkOverTlsWithTheTestCa) {
  auto trusted = clientContext(certificates_.file("ca.pem"));
  WsConnectOptions options;
  options.tls = &trusted;
  Joined a = joinAs(server_.port(), "tls-a", std::nullopt, options);
  Joined b = joinAs(server_.port(), "tls-b", std::nullopt, options);
  ASSERT_EQ(a.code, derivedCode("tls-a"));
  ASSERT_TRUE(a.client->send(R"({"type":"offer","to":")" + b.code + R"(","payload":{"sdp":"v=0"}})"));
  const Json offer = b.client->readJson();
  EXPECT_EQ(offer.value("from", ""), a.code);
  EXPECT_EQ(offer["payload"]["sdp"], "v=0");

  const HttpAnswer version = httpRequest(server_.port(), "/version.php", "GET", &trusted);
  EXPECT_EQ(version.status, 200u);
  EXPECT_EQ(Json::parse(version.body)["version"], "3.0.0");
}

TEST_F(TlsServer, ClientsThatDoNotTrustTheCaOrSpeakPlainTextGetNoConnection) {
  auto untrusted = clientContext("");
  WsConnectOptions options;
  options.tls = &untrusted;
  options.target = joinTarget("tls-c", derivedCode("tls-c"));
  EXPECT_FALSE(connectWebSocket(server_.port(), options).client);

  WsConnectOptions plain;
  plain.target = options.target;
  EXPECT_FALSE(connectWebSocket(server_.port(), plain).client);
  EXPECT_EQ(httpRequest(server_.port(), "/version.php").status, 0u);
}

}  // namespace
}  // namespace parlune::testing
