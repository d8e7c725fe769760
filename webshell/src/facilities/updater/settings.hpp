#pragma once
// The update client's settings, read from the facility's JSON configuration when the updater is set
// up. Endpoints must use https; the only plain-http exceptions are the dangerous setting and the
// one loopback origin that a dev or test build names.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/url.hpp"
#include "facilities/updater/http_client.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

struct UpdaterSettings {
  std::vector<Url> endpoints;  // URL templates, tried in order
  std::string pubkey;          // base64 of a minisign public key file; may be empty
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  // Not configuration: given by the build (the origin, e.g. "http://127.0.0.1:47800") and by tests
  // (their own CA).
  std::optional<std::string> allowed_insecure_origin;
  std::optional<std::filesystem::path> extra_ca_file;

  TransportPolicy transport() const;
};

// Reads `endpoints`, `pubkey` and the three dangerous booleans (camel or kebab case); other keys
// are ignored. `allowed_insecure_origin`, when given, must be a plain-http origin; endpoints within
// it may use http. Errors: "missing field `pubkey`", JSON type errors, the URL parser's text for an
// endpoint, and "The configured updater endpoint must use a secure protocol like `https`.".
[[nodiscard]] Result<UpdaterSettings> parse_updater_settings(
    const nlohmann::json& config, const std::optional<std::string>& allowed_insecure_origin);

}  // namespace webshell::updater
