// System-wide keyboard shortcuts. The facility starts with none; applications register theirs at
// run time.

#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

namespace {
class GlobalShortcutFacility final : public NamedFacility {
 public:
  GlobalShortcutFacility() : NamedFacility("global-shortcut") {}
  Status setup(AppHandle&, const json& settings) override { return expect_no_settings(name(), settings); }
};
}  // namespace

std::unique_ptr<Facility> global_shortcut() { return std::make_unique<GlobalShortcutFacility>(); }

}  // namespace webshell::facilities
