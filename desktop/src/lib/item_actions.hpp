#pragma once
// What the application does for a menu item, as a table from the item's id to an action: the
// application menu and the tray menu are both handled this way.

#include <functional>
#include <span>
#include <string_view>

#include "webshell/app.hpp"

namespace tamlo {

struct ItemAction {
  std::string_view id;
  std::function<void(webshell::AppHandle&)> action;
};

// Runs the action of the item `id`; an id the table does not name is ignored.
inline void run_item_action(std::span<const ItemAction> table, std::string_view id,
                            webshell::AppHandle& app) {
  for (const auto& row : table) {
    if (row.id == id) {
      row.action(app);
      return;
    }
  }
}

}  // namespace tamlo
