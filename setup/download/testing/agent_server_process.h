#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/scoped_temp_dir.h"

namespace setup::testing {

/// One request as the scriptable server logged it.
struct LoggedRequest {
  std::string method;
  std::string path;
  bool operator==(const LoggedRequest&) const = default;
};

inline void PrintTo(const LoggedRequest& request, std::ostream* out) {
  *out << request.method << ' ' << request.path;
}

/// tools/agent_server.py run as a child on 127.0.0.1 and a free port, with its
/// config, port file and request log in a private temporary directory. The
/// server is killed when the object goes away. Check started() before use.
class AgentServerProcess {
 public:
  /// `routesJson` is the value of "routes" in the config (a JSON object).
  /// With `certFile`/`keyFile` it serves HTTPS.
  explicit AgentServerProcess(const std::string& routesJson = "{}",
                              const std::string& certFile = "",
                              const std::string& keyFile = "");
  ~AgentServerProcess();
  AgentServerProcess(const AgentServerProcess&) = delete;
  AgentServerProcess& operator=(const AgentServerProcess&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  /// "http(s)://127.0.0.1:PORT" + path
  std::string url(const std::string& path) const;

  /// Replaces the routes; the server picks them up with the next request.
  void setRoutes(const std::string& routesJson);
  /// Requests logged so far, oldest first.
  std::vector<LoggedRequest> requests() const;
  void clearRequests();

 private:
  testsupport::ScopedTempDir dir_;
  bool secure_;
  int pid_ = -1;
  int port_ = 0;
};

/// A JSON string literal for `text` (quotes and backslashes escaped).
std::string jsonString(const std::string& text);

}  // namespace setup::testing
