#pragma once
// A throw-away certificate authority and a server certificate it signed, made with the
// openssl command in a folder of the test's own.

#include <string>

namespace parlune::testing {

struct TestCertificates {
  std::string caFile;      // the authority's certificate (PEM), for SSL_CERT_FILE
  std::string serverCert;  // for "localhost", "signal.parlune.test" (and 127.0.0.1) (PEM)
  std::string serverKey;   // its private key (PEM)
};

// Writes the files into folder; throws when the openssl command fails. Without the IP
// address the certificate names only "localhost".
TestCertificates makeTestCertificates(const std::string& folder, bool withIPAddress = true);

}  // namespace parlune::testing
