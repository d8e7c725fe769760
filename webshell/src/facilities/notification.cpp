// Native notifications: the Notifier that the application uses, and the commands behind the
// page's Notification constructor.

#include "core/args.hpp"
#include "core/js_sources.hpp"
#include "core/shell.hpp"
#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

Status Notifier::show(const std::string& title, const std::string& body) const {
  NotificationRequest request{app_.config().product_name, app_.config().identifier, title, body};
  Shell* shell = app_.shell();
  // Posting talks to the notification service; the caller never waits for it.
  app_.spawn([shell, request = std::move(request)] { shell->platform().post_notification(request); });
  return ok();
}

namespace {

class NotificationFacility final : public NamedFacility {
 public:
  NotificationFacility() : NamedFacility("notification") {}

  Status setup(AppHandle& app, const json& settings) override {
    TRY(expect_no_settings(name(), settings));
    app.manage(std::make_shared<Notifier>(app));
    return ok();
  }

  std::vector<std::string_view> page_scripts() const override { return {js::notification}; }

  bool handle(const std::string& command, Invocation& inv) override {
    // Desktop notifications need no permission prompt here: the session's notification service
    // decides what is shown.
    if (command == "is_permission_granted") {
      inv.resolve(true);
    } else if (command == "request_permission" || command == "permission_state") {
      inv.resolve("granted");
    } else if (command == "notify") {
      const json& payload = inv.payload().value;
      json options = payload.is_object() ? payload.value("options", json::object()) : json::object();
      if (!options.is_object()) {
        inv.reject(invalid_args_text("options", inv.command(),
                                     "invalid type: " + json_type_description(options) + ", expected a map"));
        return true;
      }
      auto text = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      std::string title = options.contains("title") ? text("title") : inv.app().config().product_name;
      inv.reply(inv.app().state<Notifier>("notification").show(title, text("body")));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> notification() { return std::make_unique<NotificationFacility>(); }

}  // namespace webshell::facilities
