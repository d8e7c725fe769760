// Deep links: URLs of the declared schemes handed over by the system, emitted as one event per
// hand-over and kept as the current link.

#include <mutex>

#include "core/url.hpp"
#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

namespace {

class DeepLinkFacility final : public NamedFacility {
 public:
  DeepLinkFacility() : NamedFacility("deep-link") {}

  Status setup(AppHandle&, const json& settings) override {
    if (settings.is_null()) return ok();
    if (!settings.is_object()) return Error("deep-link settings must be an object");
    auto desktop = settings.find("desktop");
    if (desktop == settings.end()) return ok();
    const json* schemes = nullptr;
    if (desktop->is_object() && desktop->contains("schemes")) schemes = &(*desktop)["schemes"];
    if (!schemes || !schemes->is_array()) return Error("deep-link settings: `desktop.schemes` must be an array of strings");
    for (const auto& s : *schemes) {
      if (!s.is_string() || s.get<std::string>().empty()) {
        return Error("deep-link settings: `desktop.schemes` must be an array of strings");
      }
      schemes_.push_back(s.get<std::string>());
    }
    return ok();
  }

  // Only `get_current` is handled. The value is copied under the lock so the reply is sent without
  // holding it; it is null until a link arrives.
  bool handle(const std::string& command, Invocation& invocation) override {
    if (command != "get_current") return false;
    json current;
    {
      std::lock_guard lock(mutex_);
      current = current_;
    }
    invocation.resolve(current);
    return true;
  }

  // Arguments that do not parse as URLs are dropped, and the rest are kept in href form. If none
  // parse, the current link stays as it was and no event is sent.
  void on_open_urls(AppHandle& app, const std::vector<std::string>& args) override {
    json urls = json::array();
    for (const auto& arg : args) {
      auto url = Url::parse(arg);
      if (url.ok()) urls.push_back(url->href());
    }
    if (urls.empty()) return;
    {
      std::lock_guard lock(mutex_);
      // Each hand-over replaces the previous link, so `get_current` returns the last batch rather
      // than an accumulation.
      current_ = urls;
    }
    (void)app.emit(kDeepLinkUrlEvent, urls);
  }

 private:
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  json current_;  // null until the first link
};

}  // namespace

std::unique_ptr<Facility> deep_link() { return std::make_unique<DeepLinkFacility>(); }

}  // namespace webshell::facilities
