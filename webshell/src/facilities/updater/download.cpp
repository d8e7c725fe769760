/*
 * Downloads a stored update's package. download_update builds the request headers with
 * download_headers, opens an HttpClient with the update's proxy and transport settings, and lets a
 * PackageReader receive the response. The reader rejects a non-2xx head, writes each body piece to
 * the sink and reports progress to the listener. download_update sends Finished itself, and only
 * after client.get succeeds. parse_download_arguments reads the command's own options, and to_json
 * turns events into messages for the page's channel.
 */
#include "facilities/updater/download.hpp"

#include "facilities/updater/arguments.hpp"

namespace webshell::updater {
namespace {

// Holds references to the sink and listener, so both must outlive the get call, as they do inside
// download_update.
class PackageReader : public ResponseReader {
 public:
  PackageReader(PackageSink& sink, const ProgressListener& listener)
      : sink_(sink), listener_(listener) {}

  Result<BodyAction> on_head(const ResponseHead& head) override {
    if (!head.is_success()) {
      return Error("`Download request failed with status: " + head.status_text() + "`");
    }
    // Kept only for the Started event, which is sent lazily with the first non-empty piece.
    content_length_ = head.content_length;
    return BodyAction::kRead;
  }

  Status on_body(std::span<const uint8_t> piece) override {
    // Empty pieces neither start the download nor count as progress, so every Progress event
    // carries a non-zero chunk.
    if (piece.empty()) return ok();
    if (!started_) {
      started_ = true;
      notify({DownloadEvent::Kind::kStarted, content_length_, 0});
    }
    // Each Progress carries only this piece's size, not a running total: a body arriving as 4, 4
    // and 2 bytes sends 4, 4, 2.
    notify({DownloadEvent::Kind::kProgress, std::nullopt, piece.size()});
    return sink_.write(piece);
  }

  void notify(const DownloadEvent& event) const {
    // An empty std::function is allowed and simply skipped.
    if (listener_) listener_(event);
  }

 private:
  PackageSink& sink_;
  const ProgressListener& listener_;
  std::optional<uint64_t> content_length_;
  bool started_ = false;
};

}  // namespace

nlohmann::json to_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::kStarted:
      return {{"event", "Started"},
              {"data",
               {{"contentLength", event.content_length ? nlohmann::json(*event.content_length)
                                                       : nlohmann::json(nullptr)}}}};
    case DownloadEvent::Kind::kProgress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::kFinished:
      break;
  }
  // Finished has no data member, so the switch breaks out to this single return.
  return {{"event", "Finished"}};
}

Result<DownloadOptions> parse_download_arguments(const nlohmann::json& args,
                                                 std::string_view command) {
  DownloadOptions options;
  // Type errors for headers come before timeout, and header name and value validation runs only
  // after both types have parsed.
  if (const auto* v = optional_argument(args, "headers")) {
    auto r = read_header_pairs(*v);
    if (!r.ok()) return argument_error("headers", command, r.error());
    options.headers = std::move(r).value();
  }
  if (const auto* v = optional_argument(args, "timeout")) {
    auto r = read_timeout(*v);
    if (!r.ok()) return argument_error("timeout", command, r.error());
    options.timeout = *r;
  }
  if (options.headers) TRY(validate_headers(*options.headers));
  return options;
}

Headers download_headers(const StoredUpdate& update, const DownloadOptions& options) {
  // Given headers replace the stored ones entirely rather than merging with them.
  Headers headers = options.headers ? *options.headers : update.headers;
  // Appended last and only when no Accept is present, so a caller's own Accept wins.
  if (!find_header(headers, "accept")) headers.emplace_back("Accept", "application/octet-stream");
  return headers;
}

Status download_update(const StoredUpdate& update, const DownloadOptions& options,
                       const std::string& user_agent, PackageSink& sink,
                       const ProgressListener& listener) {
  const Headers headers = download_headers(update, options);
  // The check's time limit never carries over; only this download's own applies.
  const auto timeout = options.timeout ? options.timeout : update.timeout;
  HttpClient client = TRY_VALUE(
      HttpClient::create({user_agent, timeout, update.proxy, update.settings.transport()}));
  PackageReader reader(sink, listener);
  TRY(client.get(update.download_url, headers, reader));
  // Reached only when get succeeded, so a failed transfer ends after Started and Progress without
  // a Finished.
  reader.notify({DownloadEvent::Kind::kFinished, std::nullopt, 0});
  return ok();
}

}  // namespace webshell::updater
