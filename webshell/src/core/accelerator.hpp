#pragma once
// Key combinations written as text ("CmdOrCtrl+N", "Ctrl+Cmd+F", "CmdOrCtrl+,"): modifier names
// and one key joined by "+". Keys are physical positions named by their UI Events `code`
// ("KeyN", "Comma"), so a combination means the same keys whatever the keyboard layout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell {

enum class Modifier : uint8_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };

// A set of Modifier bits.
using Modifiers = uint8_t;

constexpr Modifiers operator|(Modifier a, Modifier b) { return static_cast<Modifiers>(a) | static_cast<Modifiers>(b); }
constexpr bool has(Modifiers set, Modifier m) { return (set & static_cast<Modifiers>(m)) != 0; }

// Which physical modifier "Cmd" and "CmdOrCtrl" stand for.
enum class CommandKey {
  Super,    // Linux: "Cmd" = Super, "CmdOrCtrl" = Control
  Command,  // macOS: both are the Command key (carried as Super)
};

struct Accelerator {
  Modifiers modifiers = 0;
  std::string code;  // UI Events code of the key: "KeyN", "Digit1", "Comma", "F5", "Enter"
  bool operator==(const Accelerator&) const = default;

  // "Ctrl+Super+F", "Super+,": for messages a user reads.
  std::string display() const;
};

// Parses `text`; names are matched without regard to case. Fails with a text naming the fault.
[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text, CommandKey command = CommandKey::Super);

// The X11 keysym name of a code's key on a US layout ("n", "comma", "F5", "Return"), used by
// toolkits that bind keys by symbol.
std::optional<std::string_view> keysym_name(std::string_view code);

// The Linux evdev scan code of the key at a code's position (KeyN = 49); X servers number keys
// as evdev + 8.
std::optional<int> evdev_keycode(std::string_view code);

}  // namespace webshell
