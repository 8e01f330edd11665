#pragma once

#include <string>

namespace setup::testing {

/// A throw-away certificate authority and a server certificate it signed for
/// 127.0.0.1 (IP:127.0.0.1 and DNS:localhost), made with the openssl command
/// line inside `dir`. ok is false when openssl failed; error then says why.
struct TestCertificates {
  bool ok = false;
  std::string error;
  std::string caCert;
  std::string serverCert;
  std::string serverKey;
};
TestCertificates makeTestCertificates(const std::string& dir);

/// The system's CA bundle that the transfer library trusts by default.
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

/// Writes a copy of the system CA bundle with `caCert` appended to
/// `bundlePath`; false when either cannot be read or written.
bool writeBundleWithTestCa(const std::string& caCert, const std::string& bundlePath);

}  // namespace setup::testing
