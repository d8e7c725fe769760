// Native dialogs. Page scripts reach them through "plugin:dialog|..."; the commands arrive with
// the platform's dialog support.

#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

namespace {
class DialogFacility final : public NamedFacility {
 public:
  DialogFacility() : NamedFacility("dialog") {}
  Status setup(AppHandle&, const json& settings) override { return expect_no_settings(name(), settings); }
};
}  // namespace

std::unique_ptr<Facility> dialog() { return std::make_unique<DialogFacility>(); }

}  // namespace webshell::facilities
