// Release manifests come from the network; whatever an update server (or someone between it and
// us) sends, the reader must answer with a manifest or an error text, never a crash. What it
// accepts must also hold up downstream: the version prints and parses back to the same value, a
// parsed publication date always formats (the check's "Failed to format date" must stay
// unreachable), and package lookup for this platform and for a caller's target either finds a
// package or says why not. Nesting is bounded before anything recurses over the JSON value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "facilities/updater/check.hpp"
#include "facilities/updater/manifest.hpp"

namespace {

using namespace webshell;
using namespace webshell::updater;

void check_manifest(const ReleaseManifest& m) {
  auto again = Version::parse(m.version.to_string());
  if (!again.ok() || !(again.value() == m.version)) std::abort();
  if ((m.version <=> again.value()) != 0) std::abort();

  if (m.pub_date) {
    auto text = format_rfc3339(*m.pub_date);
    if (!text.ok()) std::abort();
    auto reparsed = parse_rfc3339(text.value());
    if (!reparsed.ok() || !(reparsed.value() == *m.pub_date)) std::abort();
  }

  if (!m.platforms && !m.package) std::abort();
  const UpdateTarget linux_target{"linux", "x86_64", "app"};
  auto chosen = select_package(m, linux_target, std::nullopt);
  if (!chosen.ok() && chosen.error().message.empty()) std::abort();
  auto targeted = select_package(m, linux_target, std::string("beta"));
  if (!targeted.ok() && targeted.error().message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_manifest_json(text);
  if (!parsed.ok()) return 0;
  const nlohmann::json& json = parsed.value();
  // The raw manifest is copied into the stored update and printed into the reply.
  const nlohmann::json copy = json;
  if (copy.dump().empty()) std::abort();
  auto manifest = read_release_manifest(json);
  if (manifest.ok()) {
    check_manifest(manifest.value());
  } else if (manifest.error().message.empty()) {
    std::abort();
  }
  return 0;
}
