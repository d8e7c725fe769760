#pragma once
// Base for facilities that validate their settings and grow commands as they get them.

#include "webshell/app.hpp"

namespace webshell::facilities {

class NamedFacility : public Facility {
 public:
  explicit NamedFacility(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 protected:
  // Facilities that take no settings accept null or an empty object, and say so otherwise.
  static Status expect_no_settings(const std::string& name, const json& settings) {
    if (settings.is_null() || (settings.is_object() && settings.empty())) return ok();
    return Error("the facility `" + name + "` takes no settings");
  }

 private:
  std::string name_;
};

}  // namespace webshell::facilities
