// Native notifications.

#include "facilities/simple_facility.hpp"
#include "webshell/facilities.hpp"

namespace webshell::facilities {

namespace {
class NotificationFacility final : public NamedFacility {
 public:
  NotificationFacility() : NamedFacility("notification") {}
  Status setup(AppHandle&, const json& settings) override { return expect_no_settings(name(), settings); }
};
}  // namespace

std::unique_ptr<Facility> notification() { return std::make_unique<NotificationFacility>(); }

}  // namespace webshell::facilities
