/*
 * Builds a small certificate chain by running openssl three times in one folder: a self-signed
 * authority, a server key with its signing request, and the server certificate the authority
 * signs. The order is fixed, as the last command reads the ca.pem, ca.key and server.csr left by
 * the first two. A failing step throws.
 */
#include "support/test_certificates.h"

#include <stdexcept>

#include "support/test_support.h"

namespace parlune::testing {
namespace {

// The arguments use bare file names, which land in the folder because it is the child's working
// folder. A failed start or a time-out has exit code -1 and so throws too.
void openssl(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.workingFolder = folder;
  const ProcessResult result = runProcess(argv, options);
  if (result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& folder, bool withIPAddress) {
  const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  openssl(with({"req", "-x509"}, with(ecKey, {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                              "-subj", "/CN=Parlune Test CA"})),
          folder);
  openssl(with({"req"}, with(ecKey, {"-keyout", "server.key", "-out", "server.csr", "-subj",
                                     "/CN=localhost"})),
          folder);
  // The extensions are taken from this file when the request is signed, not from the request
  // itself, so the host names have to be listed here.
  writeFile(folder + "/server.ext",
            std::string("subjectAltName=DNS:localhost,DNS:signal.parlune.test") +
                (withIPAddress ? ",IP:127.0.0.1" : "") +
                "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
           "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
          folder);
  return {folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
}

}  // namespace parlune::testing
