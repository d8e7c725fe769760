// Process and opener facility: the system opener for the application, "plugin:shell|open" for
// pages (links with target _blank, through the injected link script).

#include "core/args.hpp"
#include "core/js_sources.hpp"
#include "core/opener.hpp"
#include "core/shell.hpp"
#include "core/url.hpp"
#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

Status Opener::open_detached(const std::string& url) const { return webshell::open_detached(program_, url); }

namespace {

// What pages may hand to the opener: web and mail links and phone numbers, the same set the
// injected link script forwards. Anything else (file paths, other schemes) is refused.
bool openable_by_pages(const std::string& text) {
  auto url = Url::parse(text);
  if (!url.ok()) return false;
  const std::string scheme = url->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

class ShellFacility final : public NamedFacility {
 public:
  ShellFacility() : NamedFacility("shell") {}

  Status setup(AppHandle& app, const json& settings) override {
    TRY(expect_no_settings(name(), settings));
    app.manage(std::make_shared<Opener>(app.shell()->platform_info().opener));
    return ok();
  }

  std::vector<std::string_view> page_scripts() const override { return {js::shell_open}; }

  bool handle(const std::string& command, Invocation& inv) override {
    if (command != "open") return false;
    auto path = string_argument(inv.command(), inv.payload(), "path");
    if (!path.ok()) {
      inv.reject(invalid_args_text("path", inv.command(), path.error().message));
      return true;
    }
    if (!openable_by_pages(*path)) {
      inv.reject("refusing to open `" + *path + "`: pages may open only http, https, mailto and tel links");
      return true;
    }
    inv.reply(inv.app().state<Opener>("shell").open_detached(*path));
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> shell() { return std::make_unique<ShellFacility>(); }

}  // namespace webshell::facilities
