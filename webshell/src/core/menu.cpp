/*
 * Builds and validates menu items and menu bars, and supplies default labels and accelerators for
 * predefined items. A normal item needs a non-empty id and an accelerator that parses, and a
 * submenu needs a title. A menu bar may hold only submenus, and the ids of normal items must be
 * distinct across every nesting level. Separators and predefined items carry no id, so the
 * duplicate check skips them.
 */
#include "webshell/menu.hpp"

#include <set>

#include "core/accelerator.hpp"

namespace webshell {

Result<MenuItem> MenuItem::create(std::string id, std::string label, std::optional<std::string> accelerator,
                                  ItemState state) {
  if (id.empty()) return Error("a menu item of the application needs an id (item `" + label + "`)");
  // The accelerator is parsed only to validate it; the item stores the original text.
  if (accelerator) {
    auto parsed = parse_accelerator(*accelerator);
    if (!parsed.ok()) return Error("menu item `" + id + "`: " + parsed.error().message);
  }
  MenuItem item;
  item.kind = Kind::Normal;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  item.enabled = state == ItemState::Enabled;
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

MenuItem MenuItem::make_predefined(PredefinedItem which, std::optional<std::string> label) {
  MenuItem item;
  item.kind = Kind::Predefined;
  item.predefined = which;
  item.label = label.value_or("");  // empty: the backend shows the shell's default
  // Predefined items take their default accelerator directly, without parsing it here.
  item.accelerator = default_accelerator(which);
  return item;
}

Result<MenuItem> MenuItem::submenu(std::string title, std::vector<MenuItem> items) {
  if (title.empty()) return Error("a submenu needs a title");
  MenuItem item;
  item.kind = Kind::Submenu;
  item.label = std::move(title);
  item.children = std::move(items);
  return item;
}

namespace {
void collect_ids(const std::vector<MenuItem>& items, std::vector<std::string>& out) {
  for (const auto& item : items) {
    // Only normal items contribute ids; submenus are descended into depth-first, and other kinds
    // are skipped.
    if (item.kind == MenuItem::Kind::Normal) out.push_back(item.id);
    if (item.kind == MenuItem::Kind::Submenu) collect_ids(item.children, out);
  }
}
}  // namespace

std::vector<std::string> item_ids(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  collect_ids(items, out);
  return out;
}

Result<Menu> Menu::create(std::vector<MenuItem> submenus) {
  for (const auto& entry : submenus) {
    if (entry.kind != MenuItem::Kind::Submenu) {
      return Error("a menu bar holds only submenus (found an item outside a submenu)");
    }
  }
  // Handlers tell items apart by id alone, so two items with one id could never be told apart.
  std::set<std::string> seen;
  for (const auto& id : item_ids(submenus)) {
    // For example, an item "save" in both File and Edit fails here with "the menu id `save` is
    // used twice".
    if (!seen.insert(id).second) return Error("the menu id `" + id + "` is used twice");
  }
  return Menu{std::move(submenus)};
}

// Doubles each underscore, so "Save_As" becomes "Save__As"; every other character passes through
// unchanged.
std::string literal_mnemonic_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

std::string default_label(PredefinedItem which, const std::string& product_name) {
  switch (which) {
    case PredefinedItem::About: return "About " + product_name;
    case PredefinedItem::Quit: return "Quit " + product_name;
    case PredefinedItem::Cut: return "Cut";
    case PredefinedItem::Copy: return "Copy";
    case PredefinedItem::Paste: return "Paste";
    case PredefinedItem::SelectAll: return "Select All";
    case PredefinedItem::Minimize: return "Minimize";
    // Maximize is labelled "Zoom" and has no default accelerator.
    case PredefinedItem::Maximize: return "Zoom";
    case PredefinedItem::CloseWindow: return "Close Window";
  }
  // Reached only for a value outside the listed enumerators, which gets an empty label.
  return {};
}

std::optional<std::string> default_accelerator(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::About: return std::nullopt;
    case PredefinedItem::Quit: return "CmdOrCtrl+Q";
    case PredefinedItem::Cut: return "CmdOrCtrl+X";
    case PredefinedItem::Copy: return "CmdOrCtrl+C";
    case PredefinedItem::Paste: return "CmdOrCtrl+V";
    case PredefinedItem::SelectAll: return "CmdOrCtrl+A";
    case PredefinedItem::Minimize: return "CmdOrCtrl+M";
    case PredefinedItem::Maximize: return std::nullopt;
    case PredefinedItem::CloseWindow: return "CmdOrCtrl+W";
  }
  return std::nullopt;
}

}  // namespace webshell
