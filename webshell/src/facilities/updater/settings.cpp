/*
 * Builds UpdaterSettings from the updater's JSON object and enforces the transport rule for
 * endpoints. parse_updater_settings normalises the build-given insecure origin, reads the
 * dangerous booleans through a table of member pointers, then the endpoints and the required
 * pubkey. It checks each endpoint's scheme last, because that needs both the booleans and the
 * origin. transport() copies the result into a TransportPolicy.
 */
#include "facilities/updater/settings.hpp"

#include "facilities/updater/arguments.hpp"

namespace webshell::updater {
namespace {

constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// A boolean accepted under its camel-case key and its kebab-case alias.
struct BoolSetting {
  const char* camel;
  const char* kebab;
  // A member pointer, so one loop sets any field through settings.*field.
  bool UpdaterSettings::*field;
};
constexpr BoolSetting kBoolSettings[] = {
    {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
     &UpdaterSettings::dangerous_insecure_transport_protocol},
    {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
     &UpdaterSettings::dangerous_accept_invalid_certs},
    {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
     &UpdaterSettings::dangerous_accept_invalid_hostnames},
};

// Absence stays absent; a value that does not parse or is not http is an error, and a valid one is
// reduced to its origin so it compares origin to origin with each endpoint.
Result<std::optional<std::string>> normalise_origin(const std::optional<std::string>& origin) {
  if (!origin) return std::optional<std::string>();
  auto url = Url::parse(*origin);
  if (!url.ok() || url->scheme() != "http") {
    return Error("the allowed insecure updater origin must be a plain-http origin: " + *origin);
  }
  return std::optional<std::string>(url->origin());
}

}  // namespace

TransportPolicy UpdaterSettings::transport() const {
  TransportPolicy policy;
  policy.accept_invalid_certs = dangerous_accept_invalid_certs;
  policy.accept_invalid_hostnames = dangerous_accept_invalid_hostnames;
  policy.allow_insecure_transport = dangerous_insecure_transport_protocol;
  policy.allowed_insecure_origin = allowed_insecure_origin;
  policy.extra_ca_file = extra_ca_file;
  return policy;
}

Result<UpdaterSettings> parse_updater_settings(
    const nlohmann::json& config, const std::optional<std::string>& allowed_insecure_origin) {
  // Every find() below assumes an object, so anything else fails at once.
  if (!config.is_object()) return invalid_type(config, "a map");
  UpdaterSettings settings;
  settings.allowed_insecure_origin = TRY_VALUE(normalise_origin(allowed_insecure_origin));

  for (const auto& row : kBoolSettings) {
    const auto camel = config.find(row.camel);
    const auto kebab = config.find(row.kebab);
    // Both spellings together are an error even when they agree, e.g. dangerousAcceptInvalidCerts
    // and dangerous-accept-invalid-certs both true; the message uses the camel name.
    if (camel != config.end() && kebab != config.end()) {
      return Error(std::string("duplicate field `") + row.camel + "`");
    }
    const auto it = camel != config.end() ? camel : kebab;
    // An absent key keeps the default false.
    if (it == config.end()) continue;
    if (!it->is_boolean()) return invalid_type(*it, "a boolean");
    settings.*row.field = it->get<bool>();
  }

  // A missing or null key leaves the list empty; the first entry that is not a string or does not
  // parse fails the whole parse.
  if (auto it = config.find("endpoints"); it != config.end() && !it->is_null()) {
    if (!it->is_array()) return invalid_type(*it, "a sequence");
    for (const auto& entry : *it) {
      if (!entry.is_string()) return invalid_type(entry, "a string");
      Url endpoint = TRY_VALUE(Url::parse(entry.get<std::string>()));
      settings.endpoints.push_back(std::move(endpoint));
    }
  }

  const auto pubkey = config.find("pubkey");
  // An empty string passes here.
  if (pubkey == config.end()) return Error("missing field `pubkey`");
  if (!pubkey->is_string()) return invalid_type(*pubkey, "a string");
  settings.pubkey = pubkey->get<std::string>();

  for (const Url& endpoint : settings.endpoints) {
    const std::string scheme = endpoint.scheme();
    if (scheme == "https") continue;
    const bool insecure_allowed = settings.dangerous_insecure_transport_protocol ||
                                  (scheme == "http" && settings.allowed_insecure_origin &&
                                   endpoint.origin() == *settings.allowed_insecure_origin);
    if (!insecure_allowed) return Error(kInsecureEndpoint);
  }
  return settings;
}

}  // namespace webshell::updater
