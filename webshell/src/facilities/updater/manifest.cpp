/*
 * Turns an update server's text answer into a ReleaseManifest in two calls. parse_manifest_json
 * limits nesting and turns the JSON library's exceptions into error results. read_release_manifest
 * then walks the object. Each helper in the anonymous namespace reads one typed value, and
 * TRY_VALUE passes the first error straight out, so a manifest is either read completely or
 * rejected. When a non-null "platforms" map is present, the top-level url and signature are never
 * read.
 */
#include "facilities/updater/manifest.hpp"

#include <algorithm>

#include "core/json_depth.hpp"
#include "facilities/updater/arguments.hpp"

namespace webshell::updater {
namespace {

using nlohmann::json;

// The value under `key`, treating null like absence.
const json* field(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<Version> read_version(const json& value) {
  std::string text = TRY_VALUE(read_string(value));
  // Strips every leading "v", so "vv1.2.0" parses as "1.2.0", and a text of only "v"s reaches
  // Version::parse as an empty view.
  const size_t first = text.find_first_not_of('v');
  return Version::parse(first == std::string::npos ? std::string_view()
                                                   : std::string_view(text).substr(first));
}

Result<Url> read_url(const json& value) { return Url::parse(TRY_VALUE(read_string(value))); }

Result<PlatformPackage> read_platform_entry(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a platform entry map");
  const json* url = field(value, "url");
  if (!url) return Error("missing field `url`");
  const json* signature = field(value, "signature");
  if (!signature) return Error("missing field `signature`");
  // One step at a time: returning from inside a braced initialiser would skip the destructors of
  // the members already built.
  Url package_url = TRY_VALUE(read_url(*url));
  std::string package_signature = TRY_VALUE(read_string(*signature));
  return PlatformPackage{std::move(package_url), std::move(package_signature)};
}

}  // namespace

Result<json> parse_manifest_json(std::string_view text) {
  // The depth is measured on the raw text before json::parse, so an over-deep value is never
  // built.
  if (json_nests_deeper_than(text, kMaxManifestDepth)) {
    return Error("recursion limit exceeded");
  }
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    return Error("invalid JSON at byte " + std::to_string(e.byte));
  } catch (const json::exception&) {
    // Not only syntax: a number too large for a double ("1e999") throws out_of_range.
    return Error("invalid JSON: a number is out of range");
  }
}

Result<ReleaseManifest> read_release_manifest(const json& manifest) {
  if (!manifest.is_object()) return invalid_type(manifest, "a release manifest map");
  ReleaseManifest out;

  // `name` is an accepted alias of `version`; both at once is ambiguous.
  const auto version = manifest.find("version");
  const auto name = manifest.find("name");
  // This uses find rather than field, so a null "version" or "name" still counts as present.
  // {"version": null} therefore fails later in read_string with a type error instead of reading as
  // missing.
  if (version != manifest.end() && name != manifest.end()) {
    return Error("duplicate field `version`");
  }
  if (version == manifest.end() && name == manifest.end()) return Error("missing field `version`");
  out.version = TRY_VALUE(read_version(version != manifest.end() ? *version : *name));

  if (const json* notes = field(manifest, "notes")) out.notes = TRY_VALUE(read_string(*notes));

  if (const json* date = field(manifest, "pub_date")) {
    if (!date->is_string()) return invalid_type(*date, "an RFC 3339 date-time string");
    auto parsed = parse_rfc3339(date->get_ref<const std::string&>());
    if (!parsed.ok()) return Error("invalid value for `pub_date`: " + parsed.error().message);
    out.pub_date = *parsed;
  }

  // Returning inside this branch leaves `package` empty, and the reader ignores any top-level url
  // and signature.
  if (const json* platforms = field(manifest, "platforms")) {
    if (!platforms->is_object()) return invalid_type(*platforms, "a map");
    std::map<std::string, PlatformPackage> packages;
    for (const auto& [key, entry] : platforms->items()) {
      // One malformed platform entry rejects the whole manifest, not just that platform.
      packages.emplace(key, TRY_VALUE(read_platform_entry(entry)));
    }
    out.platforms = std::move(packages);
    return out;
  }

  // Without a platforms map, url and signature become required top-level fields.
  const json* url = field(manifest, "url");
  if (!url) return Error("the `url` field was not set on the updater response");
  const json* signature = field(manifest, "signature");
  if (!signature) return Error("the `signature` field was not set on the updater response");
  Url package_url = TRY_VALUE(read_url(*url));
  std::string package_signature = TRY_VALUE(read_string(*signature));
  out.package = PlatformPackage{std::move(package_url), std::move(package_signature)};
  return out;
}

}  // namespace webshell::updater
