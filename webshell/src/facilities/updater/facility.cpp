// The update client as a facility: settings from the configuration, commands for page scripts.

#include "core/url.hpp"
#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

namespace {

bool flag(const json& settings, const char* camel, const char* kebab) {
  for (const char* key : {camel, kebab}) {
    auto it = settings.find(key);
    if (it != settings.end() && it->is_boolean() && it->get<bool>()) return true;
  }
  return false;
}

class UpdaterFacility final : public NamedFacility {
 public:
  UpdaterFacility() : NamedFacility("updater") {}

  Status setup(AppHandle& app, const json& settings) override {
    if (settings.is_null()) return ok();
    if (!settings.is_object()) return Error("updater settings must be an object");
    const bool insecure = flag(settings, "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol");
    const std::string& allowed = app.config().allowed_insecure_origin;
    if (auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
      if (!endpoints->is_array()) return Error("updater settings: `endpoints` must be an array of URLs");
      for (const auto& e : *endpoints) {
        if (!e.is_string()) return Error("updater settings: `endpoints` must be an array of URLs");
        auto url = Url::parse(e.get<std::string>());
        if (!url.ok()) return url.take_error();
        bool loopback_ok = !allowed.empty() && url->origin() == allowed;
        if (url->scheme() != "https" && !insecure && !loopback_ok) {
          return Error("The configured updater endpoint must use a secure protocol like `https`.");
        }
      }
    }
    return ok();
  }
};

}  // namespace

std::unique_ptr<Facility> updater() { return std::make_unique<UpdaterFacility>(); }

}  // namespace webshell::facilities
