// Native dialogs: "plugin:dialog|message" (and the page's alert(), through the injected script).

#include "core/args.hpp"
#include "core/js_sources.hpp"
#include "core/shell.hpp"
#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

namespace {

class DialogFacility final : public NamedFacility {
 public:
  DialogFacility() : NamedFacility("dialog") {}
  Status setup(AppHandle&, const json& settings) override { return expect_no_settings(name(), settings); }
  std::vector<std::string_view> page_scripts() const override { return {js::dialog}; }

  // Only `message` is handled. A missing or non-string `message` is rejected with the shell's
  // argument error text.
  bool handle(const std::string& command, Invocation& inv) override {
    if (command != "message") return false;
    auto message = string_argument(inv.command(), inv.payload(), "message");
    if (!message.ok()) {
      inv.reject(invalid_args_text("message", inv.command(), message.error().message));
      return true;
    }
    auto title = optional_string_argument(inv.command(), inv.payload(), "title");
    auto kind_text = optional_string_argument(inv.command(), inv.payload(), "kind");
    // Any `kind` other than `warning` or `error`, including an absent or unreadable one, shows an
    // Info dialog.
    MessageKind kind = MessageKind::Info;
    if (kind_text.ok() && *kind_text == "warning") kind = MessageKind::Warning;
    if (kind_text.ok() && *kind_text == "error") kind = MessageKind::Error;
    Shell* shell = inv.app().shell();
    auto window = shell->find_window(inv.caller().window_label);
    // The dialog belongs to the calling window, so a caller whose window cannot be found is
    // rejected.
    if (!window) {
      inv.reject("window not found");
      return true;
    }
    // A given non-null `title` is used; otherwise the configured product name becomes the heading.
    const std::string heading = title.ok() && title->has_value() ? **title : shell->context().config.product_name;
    // A copy of the invocation is captured so the reply can be resolved with null when
    // show_message calls back, after this handler has returned.
    Invocation reply = inv;
    shell->show_message(*window, heading, *message, kind, [reply] { reply.resolve(nullptr); });
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> dialog() { return std::make_unique<DialogFacility>(); }

}  // namespace webshell::facilities
