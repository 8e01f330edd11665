/*
 * Starts the system nginx as a child with a generated configuration that serves a temporary root
 * over HTTPS on a loopback port. It also provides the socket helpers this needs. A free port is
 * found by binding port 0 and reading back the kernel's choice, and that port is written into the
 * config. Readiness is judged by a successful TCP connect, and an early exit of the child is
 * caught with a non-blocking waitpid. On failure, error_ collects nginx's stderr and error log.
 * requests waits for the access log to stop changing before it parses the log's two-word lines.
 */
#include "setup/download/testing/nginx_server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"

namespace setup::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Every file nginx is told to write (pid, logs, temp folders) lies inside dir, and the log format
// writes exactly the two space-separated fields that requests splits.
std::string configuration(const std::string& dir, int port, const std::string& certFile,
                          const std::string& keyFile) {
  // As root the workers would drop to nobody, who cannot read a private
  // temporary folder; "user" is ignored with a warning when not root.
  return "user root;\n"
         "daemon off;\n"
         "worker_processes 1;\n"
         "pid " + dir + "/nginx.pid;\n"
         "error_log " + dir + "/error.log;\n"
         "events { worker_connections 64; }\n"
         "http {\n"
         "  log_format requests '$request_method $uri';\n"
         "  access_log " + dir + "/access.log requests;\n"
         "  client_body_temp_path " + dir + "/client_body;\n"
         "  proxy_temp_path " + dir + "/proxy;\n"
         "  fastcgi_temp_path " + dir + "/fastcgi;\n"
         "  uwsgi_temp_path " + dir + "/uwsgi;\n"
         "  scgi_temp_path " + dir + "/scgi;\n"
         "  types { application/zip zip; }\n"
         "  default_type application/octet-stream;\n"
         "  sendfile on;\n"
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
         "    server_name localhost;\n"
         "    ssl_certificate " + certFile + ";\n"
         "    ssl_certificate_key " + keyFile + ";\n"
         "    root " + dir + "/root;\n"
         "  }\n"
         "}\n";
}

}  // namespace

// Returns 0 when socket, bind or getsockname fails; the socket is closed in every case after it
// was opened.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool portAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback(port);
  // A completed connect is enough, since nothing is sent, and the socket is closed either way.
  const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

NginxServerProcess::NginxServerProcess(const std::string& certFile, const std::string& keyFile) {
  // A missing nginx is reported through error_ without spawning anything, which leaves pid_ at -1
  // and port_ at 0.
  if (access(kProgram, X_OK) != 0) {
    error_ = std::string(kProgram) + " is not installed";
    return;
  }
  const int port = freeLoopbackPort();
  // mkdir -p creates the root folder named in the config and also succeeds when the folder already
  // exists.
  testsupport::runProcess({"mkdir", "-p", root()});
  testsupport::writeFile(dir_.file("nginx.conf"),
                         configuration(dir_.path(), port, certFile, keyFile));
  // -p sets nginx's prefix to the temporary folder, and -e sends its startup errors to error.log
  // there, which error_ reads back on failure.
  pid_ = testsupport::spawnProcess({kProgram, "-p", dir_.path(), "-c", dir_.file("nginx.conf"),
                                    "-e", dir_.file("error.log")},
                                   {}, dir_.file("stdout"), dir_.file("stderr"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each 20 ms round first tries a connection, then reaps the child without blocking; if nginx has
  // exited, pid_ becomes -1 so the destructor does not signal a reaped pid.
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (portAnswers(port)) {
      port_ = port;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached on timeout or on an early exit; after a timeout pid_ is still set, so the destructor
  // still stops the child.
  error_ = "nginx did not start: " + testsupport::readFile(dir_.file("stderr")) +
           testsupport::readFile(dir_.file("error.log"));
}

NginxServerProcess::~NginxServerProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);  // fast shutdown of the master and its worker
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string NginxServerProcess::url(const std::string& path) const {
  // Always HTTPS, matching the ssl listen line in the configuration.
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoggedRequest> NginxServerProcess::requests() const {
  // nginx logs a request just after its answer went out, so a client may be
  // done a moment before the line is there: wait until the log stays still.
  std::string log = testsupport::readFile(dir_.file("access.log"));
  // Rereads every 50 ms up to 40 times, so the wait lasts at most about two seconds even if the
  // log keeps growing; the first unchanged reread ends it, often after about 50 ms.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string again = testsupport::readFile(dir_.file("access.log"));
    if (again == log) break;
    log = std::move(again);
  }
  std::vector<LoggedRequest> result;
  for (const std::string& line : testsupport::splitLines(log)) {
    std::istringstream words(line);
    LoggedRequest request;
    // Example: the line "GET /agent.zip" gives method GET and path /agent.zip; lines with fewer
    // than two words are dropped.
    if (words >> request.method >> request.path) result.push_back(request);
  }
  return result;
}

void NginxServerProcess::clearRequests() {
  // nginx opens its log for appending, so it carries on at the new end.
  truncate(dir_.file("access.log").c_str(), 0);
}

}  // namespace setup::testing
