#include "setup/download/download_transfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "setup/cache/agent_staging.h"
#include "setup/cache/cache_location.h"
#include "setup/download/entity_tag.h"
#include "setup/driver/constants.h"

namespace setup {
namespace {

// libcurl hands over at most 16 KiB per write callback; a large buffer of our
// own turns those into few large writes (glibc ignores a size without one).
// 256 KiB already cuts the writes to a few thousand per GiB; a larger buffer
// only adds resident memory.
constexpr std::size_t kTargetBufferSize = 256 << 10;

// The target file and its stdio buffer. The buffer must outlive the stream,
// so the stream is closed first.
class TargetFile {
 public:
  explicit TargetFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) return;
    buffer_ = std::make_unique_for_overwrite<char[]>(kTargetBufferSize);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kTargetBufferSize);
  }
  ~TargetFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
  std::unique_ptr<char[]> buffer_;
};

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

std::string suffix() { return "\n\n. " + std::string(kConnectivityAdvice); }

bool reportInitializeInstaller(CURLcode code, MessageSink sink) {
  sink("Error: Failed to initialize the installer - " + std::string(curl_easy_strerror(code)) +
           suffix(),
       true);
  return false;
}

bool reportInitializeDownload(CURLcode code, MessageSink sink) {
  sink("Internal Error: Failed to initialize the download process - " +
           std::string(curl_easy_strerror(code)),
       true);
  return false;
}

bool reportDownloadFailed(CURLcode code, MessageSink sink) {
  sink("Error: Download process failed - " + std::string(curl_easy_strerror(code)) + suffix(),
       true);
  return false;
}

// libcurl before 8.3 follows redirects without end; a server that redirects
// in a circle must not hold the installer forever. Newer libcurl's default.
constexpr long kMaxRedirects = 30;

// Both requests speak HTTP/1.1 so header lines arrive as the server spelled
// them. Downloaded code is run, so a transfer that starts on https never
// follows a redirect off it, and no protocol beyond http(s) is ever spoken.
// A redirect chain ends after kMaxRedirects hops.
CURLcode restrictProtocols(CURL* handle, const std::string& url) {
  const bool secure = strncasecmp(url.c_str(), "https://", 8) == 0;
  CURLcode code = curl_easy_setopt(handle, CURLOPT_HTTP_VERSION,
                                   static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (code == CURLE_OK) {
    code = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  }
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  return code;
}

// False (with the message sent) when the code of the header pass is an error.
bool judgeResponseCode(long responseCode, MessageSink sink) {
  if (responseCode == 404) {
    sink("Could not reach the download server. " + std::string(kConnectivityAdvice), true);
    return false;
  }
  if (responseCode > 399) {
    sink("Error: Download process failed. Received an HTTP code: " +
             std::to_string(responseCode) + ". " + std::string(kConnectivityAdvice),
         true);
    return false;
  }
  return true;
}

bool isUnpackedAgentCurrent(const std::string& cacheRoot, const std::string& tag) {
  return !findUnpackedAgent().empty() && isValidatorCurrent(cacheRoot, tag);
}

}  // namespace

bool downloadAgentArchive(const std::string& targetPath, const std::string& defaultUrl,
                          MessageSink sink, CacheUse cacheUse) {
  const char* overrideUrl = std::getenv(kAgentUrlOverrideVariable);
  const std::string url = overrideUrl != nullptr ? std::string(overrideUrl) : defaultUrl;
  return downloadFile(url, targetPath, sink, cacheUse);
}

bool downloadFile(const std::string& url, const std::string& targetPath, MessageSink sink,
                  CacheUse cacheUse) {
  TargetFile target(targetPath);
  if (target.get() == nullptr) {
    const int error = errno;
    sink("Internal Error: Failed to create local download cache - " +
             std::string(std::strerror(error)) + ".\n\nPlease rerun the installer.",
         true);
    return false;
  }

  CurlHandle handle(curl_easy_init());
  if (!handle) return true;
  CURL* curl = handle.get();

  CURLcode code = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (code != CURLE_OK) return reportInitializeInstaller(code, sink);
  code = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  if (code != CURLE_OK) return reportInitializeDownload(code, sink);
  code = restrictProtocols(curl, url);
  if (code != CURLE_OK) return reportInitializeDownload(code, sink);

  std::array<char, kEntityTagBufferSize> tagBuffer{};
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, captureEntityTag);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, tagBuffer.data());

  code = curl_easy_perform(curl);
  if (code != CURLE_OK) return reportDownloadFailed(code, sink);
  long responseCode = 0;
  code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
  if (code != CURLE_OK) return reportDownloadFailed(code, sink);
  if (!judgeResponseCode(responseCode, sink)) return false;

  const bool shared = cacheUse == CacheUse::kShared;
  const std::string tag(tagBuffer.data());
  const std::string cacheRoot = shared ? agentCacheRoot() : std::string();
  if (shared) {
    if (isUnpackedAgentCurrent(cacheRoot, tag)) return true;
    // The old agent goes before the new archive arrives; a failed body pass
    // leaves no agent rather than one that no longer matches the validator.
    retireAgentFolder(cacheRoot);
  }

  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  code = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeReceivedData);
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_WRITEDATA, target.get());
  if (code != CURLE_OK) return reportInitializeInstaller(code, sink);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);

  code = curl_easy_perform(curl);
  if (code != CURLE_OK) return reportDownloadFailed(code, sink);
  handle.reset();
  // The tail of the archive may still sit in the stream's buffer; a flush that
  // fails is a failed write like any short write during the body pass.
  if (std::fflush(target.get()) != 0) return reportDownloadFailed(CURLE_WRITE_ERROR, sink);
  if (shared) storeValidator(cacheRoot, tag);
  return true;
}

std::size_t writeReceivedData(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

}  // namespace setup
