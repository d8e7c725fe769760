// Process and opener facility.

#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

namespace {
class ShellFacility final : public NamedFacility {
 public:
  ShellFacility() : NamedFacility("shell") {}
  Status setup(AppHandle&, const json& settings) override { return expect_no_settings(name(), settings); }
};
}  // namespace

std::unique_ptr<Facility> shell() { return std::make_unique<ShellFacility>(); }

}  // namespace webshell::facilities
