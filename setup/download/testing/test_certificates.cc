/*
 * Builds a short-lived test PKI with the openssl command in three steps: a self-signed CA, then a
 * server key and signing request, then a server certificate that the CA signs using extensions
 * read from a file. The steps are chained with &&, so the first failure skips the rest and leaves
 * its message in error. writeBundleWithTestCa writes a new file that joins the system bundle and
 * the test CA.
 */
#include "setup/download/testing/test_certificates.h"

#include <vector>

#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"

namespace setup::testing {
namespace {

// Success needs both exit code 0 and no terminating signal. On failure, error names the openssl
// subcommand taken from args.front(), so args must not be empty, and it carries openssl's stderr.
bool runOpenssl(const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const testsupport::ProcessResult result = testsupport::runProcess(argv);
  if (result.exitCode == 0 && result.termSignal == 0) return true;
  error = "openssl " + args.front() + " failed: " + result.err;
  return false;
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& dir) {
  TestCertificates certs;
  certs.caCert = dir + "/ca.crt";
  certs.serverCert = dir + "/server.crt";
  certs.serverKey = dir + "/server.key";
  const std::string caKey = dir + "/ca.key";
  const std::string request = dir + "/server.csr";
  const std::string extensions = dir + "/server.ext";
  testsupport::writeFile(extensions,
                         "basicConstraints=CA:FALSE\n"
                         "keyUsage=digitalSignature,keyEncipherment\n"
                         "extendedKeyUsage=serverAuth\n"
                         "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  certs.ok =
      runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", caKey, "-out", certs.caCert, "-days", "2", "-subj",
                  "/CN=Installer Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                 certs.error) &&
      runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", certs.serverKey, "-out", request, "-subj", "/CN=127.0.0.1"},
                 certs.error) &&
      runOpenssl(
          {"x509", "-req", "-in", request, "-CA", certs.caCert, "-CAkey", caKey, "-CAcreateserial",
           "-out", certs.serverCert, "-days", "2", "-extfile", extensions},
          certs.error);
  return certs;
}

bool writeBundleWithTestCa(const std::string& caCert, const std::string& bundlePath) {
  if (!testsupport::pathExists(kSystemCaBundle) || !testsupport::pathExists(caCert)) {
    return false;
  }
  std::string bundle = testsupport::readFile(kSystemCaBundle);
  // Adds a newline when the system bundle lacks a final one, so the appended PEM's first line does
  // not run into the bundle's last line.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return testsupport::writeFile(bundlePath, bundle + testsupport::readFile(caCert));
}

}  // namespace setup::testing
