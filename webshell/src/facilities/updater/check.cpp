/*
 * Checks the configured endpoints for a newer release and records what is needed to download it.
 * parse_check_arguments turns the page's payload into CheckOptions. check_for_update fetches a
 * JSON manifest from the endpoints in order, compares versions and picks this platform's package
 * with select_package. It returns a StoredUpdate, or an empty optional when there is nothing to
 * install. describe_update renders a stored update for the page under the resource id the caller
 * assigns.
 */
#include "facilities/updater/check.hpp"

#include "facilities/updater/arguments.hpp"
#include "facilities/updater/endpoint.hpp"

namespace webshell::updater {
namespace {

constexpr const char* kCommand = "check";

// Reads only the 2xx answers that can carry a manifest; everything else is decided by its status.
class ManifestReader : public ResponseReader {
 public:
  // 204 and non-2xx answers skip the body; check_for_update decides those from their status alone.
  Result<BodyAction> on_head(const ResponseHead& head) override {
    return head.is_success() && head.status != 204 ? BodyAction::kRead : BodyAction::kSkip;
  }
  Status on_body(std::span<const uint8_t> piece) override {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return ok();
  }
  std::string body;
};

Result<nlohmann::json> decode_json(const std::string& body, const Url& url) {
  auto json = parse_manifest_json(body);
  if (!json.ok()) {
    return Error("error decoding response body for url (" + url.href() +
                 "): " + json.error().message);
  }
  return json;
}

// The raw manifest is kept beside the parsed one so the page can receive it as rawJson.
struct FoundManifest {
  ReleaseManifest manifest;
  nlohmann::json raw;
};

}  // namespace

// Most specific key first: os linux, arch x86_64 and bundle type deb give "linux-x86_64-deb", then
// "linux-x86_64".
std::vector<std::string> fallback_platform_keys(const UpdateTarget& p) {
  return {p.os + "-" + p.arch + "-" + p.bundle_type, p.os + "-" + p.arch};
}

Result<CheckOptions> parse_check_arguments(const nlohmann::json& args) {
  // Every argument is read before any is applied, as a typed argument list would be.
  std::optional<Headers> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  CheckOptions options;
  // Type errors are found in this order, so a payload with bad headers and a bad timeout reports
  // the headers.
  if (const auto* v = optional_argument(args, "headers")) {
    auto r = read_header_pairs(*v);
    if (!r.ok()) return argument_error("headers", kCommand, r.error());
    headers = std::move(r).value();
  }
  if (const auto* v = optional_argument(args, "timeout")) {
    auto r = read_timeout(*v);
    if (!r.ok()) return argument_error("timeout", kCommand, r.error());
    timeout = *r;
  }
  if (const auto* v = optional_argument(args, "proxy")) {
    if (!v->is_string()) return argument_error("proxy", kCommand, invalid_type(*v, "a string"));
    proxy = v->get<std::string>();
  }
  if (const auto* v = optional_argument(args, "target")) {
    if (!v->is_string()) return argument_error("target", kCommand, invalid_type(*v, "a string"));
    options.target = v->get<std::string>();
  }
  if (const auto* v = optional_argument(args, "allowDowngrades")) {
    if (!v->is_boolean()) {
      return argument_error("allowDowngrades", kCommand, invalid_type(*v, "a boolean"));
    }
    options.downgrades = v->get<bool>() ? Downgrades::kAllow : Downgrades::kRefuse;
  }

  // Names and values are validated only after every argument's type has passed. Each pair then
  // replaces the value of an existing header that header_names_equal matches, or is appended. A
  // later duplicate in the payload therefore overrides an earlier one.
  if (headers) {
    TRY(validate_headers(*headers));
    for (auto& [name, value] : *headers) {
      bool replaced = false;
      for (auto& existing : options.headers) {
        if (header_names_equal(existing.first, name)) {
          existing.second = std::move(value);
          replaced = true;
          break;
        }
      }
      if (!replaced) options.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  options.timeout = timeout;
  // The proxy is parsed as a URL last, so its parse error comes after all other checks.
  if (proxy) options.proxy = TRY_VALUE(Url::parse(*proxy));
  return options;
}

bool is_update(const Version& current, const Version& offered, Downgrades downgrades) {
  // With downgrades allowed, any different version counts, so 1.9.0 offered against 2.0.0 is an
  // update. Otherwise only a strictly greater version is.
  return downgrades == Downgrades::kAllow ? offered != current : offered > current;
}

Result<PlatformPackage> select_package(const ReleaseManifest& manifest,
                                       const UpdateTarget& platform,
                                       const std::optional<std::string>& target) {
  // A manifest without a platforms map carries a single package, used for every platform.
  if (!manifest.platforms) return *manifest.package;
  const auto& platforms = *manifest.platforms;
  // An explicit target must match a key exactly; the fallback keys are not tried.
  if (target) {
    auto it = platforms.find(*target);
    if (it == platforms.end()) {
      return Error("the platform `" + *target +
                   "` was not found in the response `platforms` object");
    }
    return it->second;
  }
  const std::vector<std::string> keys = fallback_platform_keys(platform);
  for (const auto& key : keys) {
    if (auto it = platforms.find(key); it != platforms.end()) return it->second;
  }
  // Keys are listed as JSON strings, for example ["linux-x86_64-deb", "linux-x86_64"].
  std::string list = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) list += ", ";
    list += nlohmann::json(keys[i]).dump();
  }
  list += "]";
  return Error("None of the fallback platforms `" + list +
               "` were found in the response `platforms` object");
}

Result<std::optional<StoredUpdate>> check_for_update(const CheckEnvironment& env,
                                                     const CheckOptions& options) {
  if (env.settings.endpoints.empty()) return Error("Updater does not have any endpoints set.");
  if (!env.bundle_location) {
    return Error("Failed to determine updater package extract path.");
  }

  Headers request_headers = options.headers;
  if (!find_header(request_headers, "accept")) {
    request_headers.emplace_back("Accept", "application/json");
  }
  // A target replaces the os value in endpoint templates; arch and bundle type still come from
  // this platform.
  const TemplateValues values{env.current_version, options.target.value_or(env.platform.os),
                              env.platform.arch, env.platform.bundle_type};

  std::optional<Error> last_error;
  std::optional<FoundManifest> found;
  // Each endpoint gets a fresh client. A transport or manifest-shape failure is remembered and the
  // next endpoint is tried. A non-2xx status moves on without touching the remembered error. A 204
  // ends the check with no update, and a body that is not JSON ends it with that error.
  for (const Url& endpoint : env.settings.endpoints) {
    const Url url = TRY_VALUE(substitute_endpoint(endpoint, values));
    HttpClient client = TRY_VALUE(HttpClient::create(
        {env.user_agent, options.timeout, options.proxy, env.settings.transport()}));
    ManifestReader reader;
    auto head = client.get(url, request_headers, reader);
    if (!head.ok()) {
      last_error = head.take_error();
      continue;
    }
    if (head->status == 204) return std::optional<StoredUpdate>();
    if (!head->is_success()) continue;
    nlohmann::json raw = TRY_VALUE(decode_json(reader.body, head->url));
    auto manifest = read_release_manifest(raw);
    if (!manifest.ok()) {
      last_error = manifest.take_error();
      continue;
    }
    last_error.reset();
    found = FoundManifest{std::move(manifest).value(), std::move(raw)};
    break;
  }
  // Without a usable manifest, the most recently remembered failure is returned. The generic
  // message is used only when the endpoints gave non-2xx answers and nothing else.
  if (last_error) return std::move(*last_error);
  if (!found) return Error("Could not fetch a valid release JSON from the remote");

  const ReleaseManifest& manifest = found->manifest;
  const bool update = is_update(env.current_version, manifest.version, options.downgrades);
  // The package is looked up first so that a manifest without this platform fails either way.
  PlatformPackage package = TRY_VALUE(select_package(manifest, env.platform, options.target));
  if (!update) return std::optional<StoredUpdate>();

  std::optional<std::string> date;
  if (manifest.pub_date) {
    auto text = format_rfc3339(*manifest.pub_date);
    if (!text.ok()) return Error("Failed to format date");
    date = std::move(text).value();
  }

  // The check's headers and proxy travel with the update, but timeout is left unset rather than
  // copied from the options.
  StoredUpdate stored{
      .current_version = env.current_version,
      .version = manifest.version,
      .date = std::move(date),
      .notes = manifest.notes,
      .raw_json = std::move(found->raw),
      .download_url = std::move(package.url),
      .signature = std::move(package.signature),
      .headers = options.headers,
      .proxy = options.proxy,
      .settings = env.settings,
      .bundle_location = *env.bundle_location,
      .timeout = std::nullopt,
  };
  return std::optional<StoredUpdate>(std::move(stored));
}

// Missing date and notes become JSON null, and both versions are sent in their string form.
nlohmann::json describe_update(const StoredUpdate& update, uint32_t rid) {
  return {
      {"rid", rid},
      {"currentVersion", update.current_version.to_string()},
      {"version", update.version.to_string()},
      {"date", update.date ? nlohmann::json(*update.date) : nlohmann::json(nullptr)},
      {"body", update.notes ? nlohmann::json(*update.notes) : nlohmann::json(nullptr)},
      {"rawJson", update.raw_json},
  };
}

}  // namespace webshell::updater
