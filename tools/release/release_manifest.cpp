/*
 * Builds the JSON update manifest from a ReleaseInfo and supplies the current UTC time in the same
 * RFC 3339 form. make_manifest checks the version, the date, that there are platforms, and then
 * each platform's key and URL, returning an Error at the first failure, so no partial manifest is
 * ever returned.
 */
#include "release_manifest.hpp"

#include <ctime>
#include <set>
#include <span>

#include "core/base64.hpp"
#include "core/rfc3339.hpp"
#include "core/semver.hpp"
#include "core/url.hpp"

namespace tamlo::release {

using webshell::Error;
using webshell::Result;

Result<nlohmann::json> make_manifest(const ReleaseInfo& release) {
  // Leading "v"s are stripped and the version is written back from the parsed value, so "vv1.2.3"
  // is stored as the parser renders 1.2.3.
  std::string_view version = release.version;
  while (version.starts_with('v')) version.remove_prefix(1);
  const auto parsed = webshell::Version::parse(version);
  if (!parsed.ok())
    return Error("Invalid version " + release.version + ": " + parsed.error().message);
  const auto date = webshell::parse_rfc3339(release.pub_date);
  if (!date.ok()) return Error("Invalid date " + release.pub_date + ": " + date.error().message);
  if (release.platforms.empty()) return Error("A manifest needs at least one platform");

  nlohmann::json platforms = nlohmann::json::object();
  std::set<std::string> seen;
  for (const PlatformPackage& p : release.platforms) {
    // insert().second is false for a key already taken, so one test rejects both empty and
    // repeated keys.
    if (p.key.empty() || !seen.insert(p.key).second) {
      return Error("Empty or repeated platform key \"" + p.key + "\"");
    }
    const auto url = webshell::Url::parse(p.url);
    if (!url.ok()) return Error("Invalid URL " + p.url + ": " + url.error().message);
    // The URL is stored in its parsed href() form rather than as given, and the signature is the
    // base64 of the file's text, byte for byte.
    platforms[p.key] = {
        {"url", url->href()},
        {"signature", webshell::base64_encode(
                          std::span(reinterpret_cast<const std::uint8_t*>(p.signature_file.data()),
                                    p.signature_file.size()))},
    };
  }
  // The date is reformatted rather than copied, so any valid RFC 3339 spelling comes out in
  // format_rfc3339's form.
  const auto formatted = webshell::format_rfc3339(*date);
  if (!formatted.ok())
    return Error("Invalid date " + release.pub_date + ": " + formatted.error().message);
  return nlohmann::json{
      {"version", parsed->to_string()},
      {"notes", release.notes ? nlohmann::json(*release.notes) : nlohmann::json(nullptr)},
      {"pub_date", *formatted},
      {"platforms", std::move(platforms)},
  };
}

std::string now_rfc3339() {
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  // gmtime_r is the reentrant POSIX form, giving UTC to match the "Z" suffix.
  gmtime_r(&now, &utc);
  // The result is 20 characters for a four-digit year, well inside 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace tamlo::release
