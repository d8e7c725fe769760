#pragma once
// The shell's own facilities, present in every application: event, window, app, path, resources.

#include <memory>
#include <vector>

#include "webshell/app.hpp"

namespace webshell {

class Shell;

std::unique_ptr<Facility> event_facility(Shell& shell);
std::unique_ptr<Facility> window_facility(Shell& shell);
std::unique_ptr<Facility> app_facility(Shell& shell);
std::unique_ptr<Facility> path_facility();
std::unique_ptr<Facility> resources_facility(Shell& shell);

// Base for the shell's facilities: a name and a table from command to handler.
class TableFacility : public Facility {
 public:
  using Handler = std::function<void(Invocation&)>;
  TableFacility(std::string name, std::vector<std::pair<std::string, Handler>> table)
      : name_(std::move(name)), table_(std::move(table)) {}
  std::string name() const override { return name_; }
  Status setup(AppHandle&, const json&) override { return ok(); }
  bool handle(const std::string& command, Invocation& invocation) override {
    for (auto& [cmd, handler] : table_) {
      if (cmd == command) {
        handler(invocation);
        return true;
      }
    }
    return false;
  }

 private:
  std::string name_;
  std::vector<std::pair<std::string, Handler>> table_;
};

}  // namespace webshell
