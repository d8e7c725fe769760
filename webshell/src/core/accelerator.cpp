/*
 * Turns accelerator texts into an Accelerator (a set of modifier bits plus a UI Events key code),
 * and maps codes back to display text, an X11 keysym name and an evdev number. Parsing splits the
 * text on "+". Each leading part is looked up in the modifier table, and the last part in the key
 * table or the alias table. The other functions only look codes up in the key table. All lookups
 * scan small constant arrays, so nothing is kept between calls.
 */
#include "core/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace webshell {

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 0x7F from reaching tolower
// as negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One spelling of a modifier and the modifier it stands for; several spellings share a meaning, so
// "ctrl" and "control" both give Control.
struct ModifierName {
  std::string_view name;  // lower case
  enum class Means { Shift, Control, Alt, Super, CommandOrControl } means;
};

// Compared with the lower-cased token, so each name here must be lower case or it can never match;
// a new spelling also needs the array size raised.
constexpr std::array<ModifierName, 13> kModifiers{{
    {"shift", ModifierName::Means::Shift},
    {"ctrl", ModifierName::Means::Control},
    {"control", ModifierName::Means::Control},
    {"alt", ModifierName::Means::Alt},
    {"option", ModifierName::Means::Alt},
    {"super", ModifierName::Means::Super},
    {"meta", ModifierName::Means::Super},
    {"cmd", ModifierName::Means::Super},
    {"command", ModifierName::Means::Super},
    {"cmdorctrl", ModifierName::Means::CommandOrControl},
    {"commandorcontrol", ModifierName::Means::CommandOrControl},
    {"cmdorcontrol", ModifierName::Means::CommandOrControl},
    {"commandorctrl", ModifierName::Means::CommandOrControl},
}};

// One physical key. Its code is the canonical form stored in an Accelerator; the keysym, evdev
// number and symbol are what the lookups below return for it.
struct KeyRow {
  std::string_view code;
  std::string_view keysym;
  int evdev;
  char symbol;  // the character the key types on a US layout, or 0
};

// The keys a combination may name, with their US-layout symbol and evdev position.
constexpr std::array<KeyRow, 78> kKeys{{
    {"KeyA", "a", 30, 'a'},          {"KeyB", "b", 48, 'b'},          {"KeyC", "c", 46, 'c'},
    {"KeyD", "d", 32, 'd'},          {"KeyE", "e", 18, 'e'},          {"KeyF", "f", 33, 'f'},
    {"KeyG", "g", 34, 'g'},          {"KeyH", "h", 35, 'h'},          {"KeyI", "i", 23, 'i'},
    {"KeyJ", "j", 36, 'j'},          {"KeyK", "k", 37, 'k'},          {"KeyL", "l", 38, 'l'},
    {"KeyM", "m", 50, 'm'},          {"KeyN", "n", 49, 'n'},          {"KeyO", "o", 24, 'o'},
    {"KeyP", "p", 25, 'p'},          {"KeyQ", "q", 16, 'q'},          {"KeyR", "r", 19, 'r'},
    {"KeyS", "s", 31, 's'},          {"KeyT", "t", 20, 't'},          {"KeyU", "u", 22, 'u'},
    {"KeyV", "v", 47, 'v'},          {"KeyW", "w", 17, 'w'},          {"KeyX", "x", 45, 'x'},
    {"KeyY", "y", 21, 'y'},          {"KeyZ", "z", 44, 'z'},          {"Digit1", "1", 2, '1'},
    {"Digit2", "2", 3, '2'},         {"Digit3", "3", 4, '3'},         {"Digit4", "4", 5, '4'},
    {"Digit5", "5", 6, '5'},         {"Digit6", "6", 7, '6'},         {"Digit7", "7", 8, '7'},
    {"Digit8", "8", 9, '8'},         {"Digit9", "9", 10, '9'},        {"Digit0", "0", 11, '0'},
    {"Comma", "comma", 51, ','},     {"Period", "period", 52, '.'},   {"Slash", "slash", 53, '/'},
    {"Semicolon", "semicolon", 39, ';'}, {"Quote", "apostrophe", 40, '\''},
    {"Backquote", "grave", 41, '`'}, {"Minus", "minus", 12, '-'},     {"Equal", "equal", 13, '='},
    {"BracketLeft", "bracketleft", 26, '['}, {"BracketRight", "bracketright", 27, ']'},
    {"Backslash", "backslash", 43, '\\'}, {"Space", "space", 57, ' '}, {"Enter", "Return", 28, 0},
    {"Tab", "Tab", 15, 0},           {"Escape", "Escape", 1, 0},      {"Backspace", "BackSpace", 14, 0},
    {"Delete", "Delete", 111, 0},    {"Insert", "Insert", 110, 0},    {"Home", "Home", 102, 0},
    {"End", "End", 107, 0},          {"PageUp", "Prior", 104, 0},     {"PageDown", "Next", 109, 0},
    {"ArrowUp", "Up", 103, 0},       {"ArrowDown", "Down", 108, 0},   {"ArrowLeft", "Left", 105, 0},
    {"ArrowRight", "Right", 106, 0}, {"F1", "F1", 59, 0},             {"F2", "F2", 60, 0},
    {"F3", "F3", 61, 0},             {"F4", "F4", 62, 0},             {"F5", "F5", 63, 0},
    {"F6", "F6", 64, 0},             {"F7", "F7", 65, 0},             {"F8", "F8", 66, 0},
    {"F9", "F9", 67, 0},             {"F10", "F10", 68, 0},           {"F11", "F11", 87, 0},
    {"F12", "F12", 88, 0},           {"F13", "F13", 183, 0},          {"F14", "F14", 184, 0},
    {"F15", "F15", 185, 0},          {"F16", "F16", 186, 0},
}};

// Other names a key is commonly written with.
struct KeyAlias {
  std::string_view name;  // lower case
  std::string_view code;
};
// Each alias points at a code that find_code must find, so a mistyped code here makes the alias
// fail as an unknown key. "plus" resolves to the Equal position, so "Ctrl+Plus" binds the same key
// as "Ctrl+=".
constexpr std::array<KeyAlias, 16> kAliases{{
    {"return", "Enter"},     {"esc", "Escape"},       {"up", "ArrowUp"},        {"down", "ArrowDown"},
    {"left", "ArrowLeft"},   {"right", "ArrowRight"}, {"pageup", "PageUp"},     {"pagedown", "PageDown"},
    {"del", "Delete"},       {"plus", "Equal"},       {"dot", "Period"},        {"backtick", "Backquote"},
    {"grave", "Backquote"},  {"apostrophe", "Quote"}, {"bracketleft", "BracketLeft"},
    {"bracketright", "BracketRight"},
}};

// Exact, case-sensitive match on the code; returns nullptr for anything not in the key table.
const KeyRow* find_code(std::string_view code) {
  for (const auto& k : kKeys) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

// A single character is matched against the US-layout symbols after lower-casing, so "N" and "n"
// give KeyN and "," gives Comma; a single character with no symbol fails without trying names.
// Longer tokens are compared case-insensitively with the codes ("f5" gives F5, "keyn" gives KeyN),
// then with the aliases ("esc" gives Escape).
const KeyRow* find_key(std::string_view token) {
  if (token.size() == 1) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(token[0])));
    for (const auto& k : kKeys) {
      // Rows without a symbol store 0, so c != 0 keeps a NUL token from matching them.
      if (k.symbol == c && c != 0) return &k;
    }
    return nullptr;
  }
  std::string name = lower(token);
  for (const auto& k : kKeys) {
    if (lower(k.code) == name) return &k;
  }
  for (const auto& a : kAliases) {
    if (a.name == name) return find_code(a.code);
  }
  return nullptr;
}

// Splits on "+". A "+" key is written "Plus" (on a US layout it is Shift+Equal, not a key of its own).
std::vector<std::string_view> split(std::string_view text) {
  // Empty segments are kept, so there is always one more part than there are "+" signs: "Ctrl++"
  // gives "Ctrl", "" and "", and a trailing "+" leaves an empty last part.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  return parts;
}

// Strips whitespace at both ends of each part, so "Ctrl + N" parses like "Ctrl+N".
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// Trace of "Ctrl+Shift+,": the parts are "Ctrl", "Shift" and ","; the loop sets Control (2) and
// Shift (1), giving modifiers 3, and "," resolves to the code "Comma".
Result<Accelerator> parse_accelerator(std::string_view text, CommandKey command) {
  const std::string quoted = "`" + std::string(text) + "`";
  // A text of only spaces is reported as empty, not as a missing key.
  if (trim(text).empty()) return Error("invalid accelerator " + quoted + ": it is empty");
  auto parts = split(text);
  Accelerator accel;
  // Every part but the last is a modifier; a one-part text skips the loop and has no modifiers.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name = lower(trim(parts[i]));
    // "Ctrl++N" fails here: its middle part is empty, and the check runs before the key is looked
    // at.
    if (name.empty()) return Error("invalid accelerator " + quoted + ": empty modifier");
    auto it = std::find_if(kModifiers.begin(), kModifiers.end(), [&](const ModifierName& m) { return m.name == name; });
    if (it == kModifiers.end()) {
      return Error("invalid accelerator " + quoted + ": unknown modifier `" + std::string(trim(parts[i])) + "`");
    }
    // Only a placeholder; the switch assigns a value for every Means.
    Modifier bit = Modifier::Shift;
    switch (it->means) {
      case ModifierName::Means::Shift: bit = Modifier::Shift; break;
      case ModifierName::Means::Control: bit = Modifier::Control; break;
      case ModifierName::Means::Alt: bit = Modifier::Alt; break;
      case ModifierName::Means::Super: bit = Modifier::Super; break;
      case ModifierName::Means::CommandOrControl:
        // With CommandKey::Super (Linux) "CmdOrCtrl" becomes Control; with CommandKey::Command it
        // becomes Super, which carries the macOS Command key. Plain "Cmd" is Super in both cases.
        bit = command == CommandKey::Super ? Modifier::Control : Modifier::Super;
        break;
    }
    // Duplicates are found by meaning, not by spelling. "Ctrl+Control+N" fails, and on Linux so
    // does "CmdOrCtrl+Ctrl+N", since both parts give Control.
    if (has(accel.modifiers, bit)) {
      return Error("invalid accelerator " + quoted + ": modifier `" + std::string(trim(parts[i])) + "` given twice");
    }
    accel.modifiers |= static_cast<Modifiers>(bit);
  }
  // The last part is the key; an empty one, as in "Ctrl+", fails with "no key".
  std::string_view key = trim(parts.back());
  if (key.empty()) return Error("invalid accelerator " + quoted + ": no key");
  const KeyRow* row = find_key(key);
  if (!row) return Error("invalid accelerator " + quoted + ": unknown key `" + std::string(key) + "`");
  // Only the canonical code is stored, so "Esc", "escape" and "Escape" give equal Accelerators.
  accel.code = std::string(row->code);
  return accel;
}

// Modifiers are printed in a fixed order (Ctrl, Alt, Shift, Super), whatever order the text used.
// A key with a US symbol shows that symbol upper-cased; other keys show their code. Control|Super
// with KeyF gives "Ctrl+Super+F".
std::string Accelerator::display() const {
  std::string out;
  if (has(modifiers, Modifier::Control)) out += "Ctrl+";
  if (has(modifiers, Modifier::Alt)) out += "Alt+";
  if (has(modifiers, Modifier::Shift)) out += "Shift+";
  if (has(modifiers, Modifier::Super)) out += "Super+";
  const KeyRow* row = find_code(code);
  // Space has the symbol ' ', which would print invisibly, so it falls through and shows as
  // "Space".
  if (row && row->symbol && row->symbol != ' ') {
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(row->symbol)));
  } else {
    out += code;
  }
  return out;
}

// Returns nullopt for a code not in the key table; the view refers to the table's string literal.
std::optional<std::string_view> keysym_name(std::string_view code) {
  const KeyRow* row = find_code(code);
  if (!row) return std::nullopt;
  return row->keysym;
}

std::optional<int> evdev_keycode(std::string_view code) {
  const KeyRow* row = find_code(code);
  if (!row) return std::nullopt;
  return row->evdev;
}

}  // namespace webshell
