#pragma once

#include <string>
#include <vector>

#include "setup/download/testing/agent_server_process.h"
#include "testsupport/scoped_temp_dir.h"

namespace setup::testing {

/// The system's nginx serving static files from a private temporary root
/// over HTTPS on 127.0.0.1 and a free port, with its configuration, pid file
/// and logs in that temporary directory. Stopped when the object goes away.
/// Check started() (and error()) before use.
class NginxServerProcess {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";

  NginxServerProcess(const std::string& certFile, const std::string& keyFile);
  ~NginxServerProcess();
  NginxServerProcess(const NginxServerProcess&) = delete;
  NginxServerProcess& operator=(const NginxServerProcess&) = delete;

  bool started() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;

  /// The folder served at "/".
  std::string root() const { return dir_.file("root"); }
  /// Requests logged so far (method and path), oldest first.
  std::vector<LoggedRequest> requests() const;
  void clearRequests();

 private:
  testsupport::ScopedTempDir dir_;
  int pid_ = -1;
  int port_ = 0;
  std::string error_;
};

/// A TCP port on 127.0.0.1 that was free a moment ago, or 0.
int freeLoopbackPort();

/// Whether something accepts connections on 127.0.0.1:port.
bool portAnswers(int port);

}  // namespace setup::testing
