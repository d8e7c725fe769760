// System-wide keyboard shortcuts. The facility starts with none; applications register theirs at
// run time through the GlobalShortcuts state it manages.

#include "core/accelerator.hpp"
#include "core/shell.hpp"
#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

Status GlobalShortcuts::register_all(const std::vector<std::string>& shortcuts, ShortcutHandler handler) {
  // Parse everything first: a typo is the application's fault and must not leave keys grabbed.
  std::vector<Accelerator> parsed;
  for (const auto& text : shortcuts) parsed.push_back(TRY_VALUE(parse_accelerator(text)));
  Platform& platform = app_.shell()->platform();
  auto shared = std::make_shared<ShortcutHandler>(std::move(handler));
  std::vector<HotKeyId> registered;
  for (size_t i = 0; i < parsed.size(); ++i) {
    HotKeyId id = next_id_++;
    AppHandle app = app_;
    ShortcutEvent base{shortcuts[i], parsed[i].code, ShortcutState::Pressed};
    auto status = platform.register_hot_key(id, parsed[i], [app, base, shared](KeyState state) mutable {
      ShortcutEvent event = base;
      event.state = state == KeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released;
      if (*shared) (*shared)(app, event);
    });
    if (!status.ok()) {
      for (HotKeyId done : registered) platform.unregister_hot_key(done);
      return status;
    }
    registered.push_back(id);
  }
  return ok();
}

namespace {
class GlobalShortcutFacility final : public NamedFacility {
 public:
  GlobalShortcutFacility() : NamedFacility("global-shortcut") {}
  Status setup(AppHandle& app, const json& settings) override {
    TRY(expect_no_settings(name(), settings));
    app.manage(std::make_shared<GlobalShortcuts>(app));
    return ok();
  }
};
}  // namespace

std::unique_ptr<Facility> global_shortcut() { return std::make_unique<GlobalShortcutFacility>(); }

}  // namespace webshell::facilities
