/*
 * Runs a Python test server as a child process and talks to it only through files in a private
 * temporary directory: a JSON config the server reads, a port file it writes, and a JSON-lines
 * request log. The constructor writes the config before spawning the server. It then polls for the
 * port file, so port_ stays 0 and started() stays false if no port appears within twenty seconds.
 * setRoutes and clearRequests change these files under the running server, requests parses the log
 * into method and path pairs, and the destructor stops and reaps the child.
 */
#include "setup/download/testing/agent_server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "testsupport/file_utils.h"
#include "testsupport/process_runner.h"

namespace setup::testing {

AgentServerProcess::AgentServerProcess(const std::string& routesJson,
                                       const std::string& certFile, const std::string& keyFile)
    : secure_(!certFile.empty()) {
  // Written before spawning, so the file named by --config already exists when the server starts.
  setRoutes(routesJson);
  std::vector<std::string> argv = {"python3",
                                   testsupport::sourceDir() + "/tools/agent_server.py",
                                   "--config", dir_.file("config.json"),
                                   "--port-file", dir_.file("port"),
                                   "--log", dir_.file("requests.jsonl")};
  // A non-empty certFile alone selects HTTPS; keyFile is passed on as given.
  if (secure_) argv.insert(argv.end(), {"--cert", certFile, "--key", keyFile});
  pid_ = testsupport::spawnProcess(argv, {}, dir_.file("stdout"), dir_.file("stderr"));
  // If spawning fails, pid_ stays non-positive, so the destructor skips kill and started() stays
  // false.
  if (pid_ <= 0) return;
  // The loop polls every 20 ms, about a thousand times at most, before giving up with port_ still
  // 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (testsupport::pathExists(dir_.file("port"))) {
      port_ = std::stoi(testsupport::readFile(dir_.file("port")));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

AgentServerProcess::~AgentServerProcess() {
  if (pid_ <= 0) return;
  // waitpid blocks until the child is reaped, which happens before dir_ and its files are
  // destroyed after this body.
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string AgentServerProcess::url(const std::string& path) const {
  return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void AgentServerProcess::setRoutes(const std::string& routesJson) {
  // Renamed into place, so the server never reads a half-written file.
  const std::string staging = dir_.file("config.json.new");
  testsupport::writeFile(staging, "{\"routes\": " + routesJson + "}\n");
  std::rename(staging.c_str(), dir_.file("config.json").c_str());
}

namespace {

// The text of `"key": "TEXT"` in one log line (the server writes no escapes
// into the methods and paths the tests use), or "".
std::string logField(const std::string& line, const std::string& key) {
  // Example: for key "path", a line holding "path": "/a.zip" gives /a.zip, the text up to the next
  // quote; a missing key or an unclosed value gives an empty string.
  const std::string opening = "\"" + key + "\": \"";
  const auto start = line.find(opening);
  if (start == std::string::npos) return std::string();
  const auto begin = start + opening.size();
  const auto end = line.find('"', begin);
  return end == std::string::npos ? std::string() : line.substr(begin, end - begin);
}

}  // namespace

std::vector<LoggedRequest> AgentServerProcess::requests() const {
  std::vector<LoggedRequest> result;
  for (const std::string& line : testsupport::splitLines(
           testsupport::readFile(dir_.file("requests.jsonl")))) {
    LoggedRequest request{logField(line, "method"), logField(line, "path")};
    // Lines with no method, such as blank lines, are skipped.
    if (!request.method.empty()) result.push_back(request);
  }
  return result;
}

void AgentServerProcess::clearRequests() {
  // The server appends, so a truncated log simply starts again.
  truncate(dir_.file("requests.jsonl").c_str(), 0);
}

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Example: the text a"b\c becomes "a\"b\\c"; every other character, control characters
    // included, is copied as is.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace setup::testing
