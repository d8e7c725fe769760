#pragma once
// The release manifest: the JSON object an update server answers a check with.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/rfc3339.hpp"
#include "core/semver.hpp"
#include "core/url.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

struct PlatformPackage {
  Url url;
  std::string signature;
};

struct ReleaseManifest {
  Version version;  // leading "v"s removed
  std::optional<std::string> notes;
  std::optional<Rfc3339Time> pub_date;
  // Present: packages by platform key. Absent (or null in the JSON): `package` holds the top-level
  // url and signature, used on every platform.
  std::optional<std::map<std::string, PlatformPackage>> platforms;
  std::optional<PlatformPackage> package;
};

// How deeply a manifest's JSON may nest. Copying or printing a JSON value recurses once per level,
// so a body of a few hundred kilobytes of brackets would otherwise overflow a worker's stack.
inline constexpr int kMaxManifestDepth = 128;

// Parses an update server's answer as JSON. Errors: "recursion limit exceeded" for nesting deeper
// than kMaxManifestDepth, "invalid JSON: a number is out of range", "invalid JSON at byte {n}".
[[nodiscard]] Result<nlohmann::json> parse_manifest_json(std::string_view text);

// Reads a manifest. The error texts are those a page script sees: "missing field `version`",
// "the `url` field was not set on the updater response", "the `signature` field was not set on
// the updater response", "invalid value for `pub_date`: {reason}", JSON type errors, the version
// parser's and the URL parser's texts.
[[nodiscard]] Result<ReleaseManifest> read_release_manifest(const nlohmann::json& json);

}  // namespace webshell::updater
