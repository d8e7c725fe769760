#pragma once
// The shell's menu model, free of any toolkit: menu bars, submenus, the application's own items,
// separators and predefined items that the platform carries out itself. Backends render it (a
// GtkMenuBar, an NSMenu, a D-Bus menu for a tray entry); the application only builds data.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.hpp"

namespace webshell {

// Items whose action belongs to the platform, not to the application. They carry no id of the
// application's own and never reach its menu handlers.
enum class PredefinedItem { About, Quit, Cut, Copy, Paste, SelectAll, Minimize, Maximize, CloseWindow };

enum class ItemState { Enabled, Disabled };

struct MenuItem {
  enum class Kind { Normal, Separator, Predefined, Submenu };

  Kind kind = Kind::Normal;
  std::string id;     // Normal items only; empty otherwise
  std::string label;  // Normal, Predefined (shown text) and Submenu (title)
  // In the shell's accelerator syntax ("CmdOrCtrl+N"); for predefined items the shell's default.
  std::optional<std::string> accelerator;
  bool enabled = true;
  PredefinedItem predefined = PredefinedItem::About;
  std::vector<MenuItem> children;  // Submenu only

  // An item of the application's own. Fails when the accelerator does not parse, so that a typo
  // stops the launch instead of silently dropping a key binding.
  [[nodiscard]] static Result<MenuItem> create(std::string id, std::string label,
                                               std::optional<std::string> accelerator = std::nullopt,
                                               ItemState state = ItemState::Enabled);
  static MenuItem separator();
  // A predefined item with the shell's default label and accelerator, or `label` when given.
  static MenuItem make_predefined(PredefinedItem which, std::optional<std::string> label = std::nullopt);
  [[nodiscard]] static Result<MenuItem> submenu(std::string title, std::vector<MenuItem> items);
};

// A menu bar: its top-level entries are submenus.
struct Menu {
  std::vector<MenuItem> submenus;

  // Fails when an entry is not a submenu or when an id appears twice.
  [[nodiscard]] static Result<Menu> create(std::vector<MenuItem> submenus);
};

// The shell's default label and accelerator of a predefined item on this platform. About and Quit
// use the product name.
std::string default_label(PredefinedItem which, const std::string& product_name);
std::optional<std::string> default_accelerator(PredefinedItem which);

// A label for menus that read "_" as a mnemonic marker (the tray's D-Bus menu): every "_"
// doubled, so that the label shows as written.
std::string literal_mnemonic_label(std::string_view label);

// Every id of the application's own in `items`, depth first.
std::vector<std::string> item_ids(const std::vector<MenuItem>& items);

}  // namespace webshell

namespace webshell {

// A mouse event on a tray entry, as far as the system reports it.
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;  // Click only: pressed or released
  double x = 0, y = 0;                            // screen position, where the system tells it
};

}  // namespace webshell
