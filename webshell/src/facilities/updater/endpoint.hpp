#pragma once
// Turning a configured endpoint template into the request URL of one check.

#include <string>
#include <string_view>

#include "core/semver.hpp"
#include "core/url.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

// The values that replace {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}.
struct TemplateValues {
  Version current_version;
  std::string target;       // "linux", "darwin", or the caller's `target`
  std::string arch;         // "x86_64", "aarch64"
  std::string bundle_type;  // "app"
};

// The version's canonical text with control characters, "+" and non-ASCII bytes as %XX, so that
// build metadata survives as "%2B" instead of turning into a space on the server.
std::string encode_version_for_url(const Version& version);

// Replaces the percent-encoded placeholders of the path ("%7B%7Btarget%7D%7D"), then the plain
// ones that a query may keep, each in the order current_version, target, arch, bundle_type, and
// parses the result again (failing with the URL parser's text). The target comes from page scripts,
// so characters that could start a new path segment, query or fragment are percent-encoded.
[[nodiscard]] Result<Url> substitute_endpoint(const Url& endpoint, const TemplateValues& values);

}  // namespace webshell::updater
