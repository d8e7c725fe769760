#pragma once
// The release manifest: the JSON object an update server answers a check with.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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

// Reads a manifest. The error texts are those a page script sees: "missing field `version`",
// "the `url` field was not set on the updater response", "the `signature` field was not set on
// the updater response", "invalid value for `pub_date`: {reason}", JSON type errors, the version
// parser's and the URL parser's texts.
[[nodiscard]] Result<ReleaseManifest> read_release_manifest(const nlohmann::json& json);

}  // namespace webshell::updater
