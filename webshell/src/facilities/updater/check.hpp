#pragma once
// The update check: ask each configured endpoint in turn for a release manifest, decide whether it
// offers an update, and pick the package for this platform. Blocking; runs on a worker thread.
// Storing the result in the caller's resource table is the command handler's part.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/semver.hpp"
#include "core/url.hpp"
#include "facilities/updater/http_client.hpp"
#include "facilities/updater/manifest.hpp"
#include "facilities/updater/settings.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

// What this build runs on, in the update server's words.
struct UpdateTarget {
  std::string os;           // "linux", "darwin"
  std::string arch;         // "x86_64", "aarch64"
  std::string bundle_type;  // "app"
};

// The manifest keys tried without a caller's `target`: "{os}-{arch}-{bundle_type}", "{os}-{arch}".
std::vector<std::string> fallback_platform_keys(const UpdateTarget& platform);

enum class Downgrades { kRefuse, kAllow };

// The check's arguments, as page scripts pass them.
struct CheckOptions {
  Headers headers;  // a later pair with the same name has replaced an earlier one
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<Url> proxy;
  std::optional<std::string> target;
  Downgrades downgrades = Downgrades::kRefuse;
};

// Reads `headers`, `timeout`, `proxy`, `target` and `allowDowngrades` (all optional; null counts as
// absent). Type errors read "invalid args `{key}` for command `check`: ..."; then, in argument
// order, "invalid HTTP header name", "failed to parse header value" and the URL parser's text for
// the proxy.
[[nodiscard]] Result<CheckOptions> parse_check_arguments(const nlohmann::json& args);

// What the running application brings to a check.
struct CheckEnvironment {
  UpdaterSettings settings;
  Version current_version;
  UpdateTarget platform;
  // Where the installation will put the new bundle; nullopt when it could not be determined.
  std::optional<std::filesystem::path> bundle_location;
  std::string user_agent;  // user_agent(name, version)
};

// An update found by a check, kept for the download and installation.
struct StoredUpdate {
  Version current_version;
  Version version;
  std::optional<std::string> date;  // RFC 3339
  std::optional<std::string> notes;
  nlohmann::json raw_json;  // the manifest as received
  Url download_url;
  std::string signature;
  Headers headers;  // the check's, without the Accept it added
  std::optional<Url> proxy;
  UpdaterSettings settings;
  std::filesystem::path bundle_location;
  std::optional<std::chrono::milliseconds> timeout;  // the download's own; a check leaves it empty
};

// Whether `offered` is an update for `current`: greater, or with downgrades allowed, different.
bool is_update(const Version& current, const Version& offered, Downgrades downgrades);

// The package for this platform: the top-level one when the manifest has no `platforms`; else the
// caller's target key only, or the fallback keys in order. Errors: "the platform `{target}` was
// not found in the response `platforms` object", "None of the fallback platforms `["a", "b"]`
// were found in the response `platforms` object".
[[nodiscard]] Result<PlatformPackage> select_package(const ReleaseManifest& manifest,
                                                     const UpdateTarget& platform,
                                                     const std::optional<std::string>& target);

// Runs the check. nullopt: no update (a 204, or a version that is not an update).
[[nodiscard]] Result<std::optional<StoredUpdate>> check_for_update(const CheckEnvironment& env,
                                                                   const CheckOptions& options);

// The update description for page scripts: rid, currentVersion, version, date, body, rawJson.
nlohmann::json describe_update(const StoredUpdate& update, uint32_t rid);

}  // namespace webshell::updater
