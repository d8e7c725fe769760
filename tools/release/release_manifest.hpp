#pragma once
// The release manifest that the update server hands to the update client.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "webshell/result.hpp"

namespace tamlo::release {

struct PlatformPackage {
  std::string key;             // for example "linux-x86_64-app"
  std::string url;             // where the package is served
  std::string signature_file;  // the text of the package's signature file
};

struct ReleaseInfo {
  std::string version;  // semantic version; leading "v"s are dropped
  std::optional<std::string> notes;
  std::string pub_date;  // RFC 3339
  std::vector<PlatformPackage> platforms;
};

// {"version", "notes", "pub_date", "platforms": {key: {"url", "signature"}}}, where "signature" is
// the base64 form of the signature file's text. Fails for a version that is not a semantic
// version, a date that is not RFC 3339, a URL that is not absolute, a repeated platform key, or no
// platforms at all.
[[nodiscard]] webshell::Result<nlohmann::json> make_manifest(const ReleaseInfo& release);

// The current time in RFC 3339 form, in UTC to the second.
std::string now_rfc3339();

}  // namespace tamlo::release
