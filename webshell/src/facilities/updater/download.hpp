#pragma once
// Downloading a stored update's package. The body is streamed into a sink as it arrives (the
// verifier hashes it into a private file), so memory stays flat whatever the package size.
// Blocking; runs on a worker thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "facilities/updater/check.hpp"
#include "facilities/updater/http_client.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

// Where the package bytes go, in order. An error stops the download and becomes its result.
class PackageSink {
 public:
  virtual ~PackageSink() = default;
  [[nodiscard]] virtual Status write(std::span<const uint8_t> bytes) = 0;
};

// A progress message for the page's channel.
struct DownloadEvent {
  enum class Kind { kStarted, kProgress, kFinished };
  Kind kind = Kind::kStarted;
  std::optional<uint64_t> content_length;  // Started: the Content-Length, if the response had one
  uint64_t chunk_length = 0;               // Progress: bytes in this piece

  bool operator==(const DownloadEvent&) const = default;
};

// {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":
// {"chunkLength":N}}, {"event":"Finished"}.
nlohmann::json to_json(const DownloadEvent& event);

// Called on the downloading thread. Delivery failures are the listener's to ignore.
using ProgressListener = std::function<void(const DownloadEvent&)>;

// The download command's own arguments; `rid` and `onEvent` are the command handler's.
struct DownloadOptions {
  std::optional<Headers> headers;  // replaces the check's headers entirely when given
  std::optional<std::chrono::milliseconds> timeout;
};

// Reads `headers` and `timeout` for `command` ("download" or "download_and_install"). Type errors
// read "invalid args `{key}` for command `{command}`: ..."; then "invalid HTTP header name" or
// "failed to parse header value".
[[nodiscard]] Result<DownloadOptions> parse_download_arguments(const nlohmann::json& args,
                                                               std::string_view command);

// The request headers: the given ones (all kept, repeated names too) or else the check's, plus
// "Accept: application/octet-stream" unless they name an Accept.
Headers download_headers(const StoredUpdate& update, const DownloadOptions& options);

// GETs the package and writes it into `sink`, sending Started before the first non-empty piece,
// Progress for each non-empty piece and Finished once the body is complete. A non-2xx answer fails
// with "`Download request failed with status: {code} {reason}`" (backticks included); a failed
// transfer with the HTTP client's text, and then Finished is not sent.
[[nodiscard]] Status download_update(const StoredUpdate& update, const DownloadOptions& options,
                                     const std::string& user_agent, PackageSink& sink,
                                     const ProgressListener& listener);

}  // namespace webshell::updater
