// Accelerator texts: modifier names, the Command key per platform, keys by physical position.

#include <gtest/gtest.h>

#include "core/accelerator.hpp"

namespace webshell {
namespace {

// Each case parses one text with a given CommandKey, then checks the modifier set, the physical
// key code and the display text rebuilt from them. In these cases CmdOrCtrl follows the CommandKey
// argument: Control under CommandKey::Super, Super under CommandKey::Command. Cmd and Super give
// Super, names ignore case, and spaces around "+" are dropped. Key names map to position codes,
// such as "1" to Digit1 and "Plus" to Equal. The display puts Ctrl before Super and Alt before
// Shift, whatever the input order.
TEST(Accelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    CommandKey command;
    Modifiers modifiers;
    const char* code;
    const char* display;
  };
  const Case cases[] = {
      {"CmdOrCtrl+N", CommandKey::Super, static_cast<Modifiers>(Modifier::Control), "KeyN", "Ctrl+N"},
      {"CmdOrCtrl+N", CommandKey::Command, static_cast<Modifiers>(Modifier::Super), "KeyN", "Super+N"},
      {"Ctrl+Cmd+F", CommandKey::Super, Modifier::Control | Modifier::Super, "KeyF", "Ctrl+Super+F"},
      {"CmdOrCtrl+,", CommandKey::Super, static_cast<Modifiers>(Modifier::Control), "Comma", "Ctrl+,"},
      {"Cmd+Comma", CommandKey::Super, static_cast<Modifiers>(Modifier::Super), "Comma", "Super+,"},
      {"cmd+k", CommandKey::Super, static_cast<Modifiers>(Modifier::Super), "KeyK", "Super+K"},
      {"Shift+Alt+F5", CommandKey::Super, Modifier::Shift | Modifier::Alt, "F5", "Alt+Shift+F5"},
      {"Super + Enter", CommandKey::Super, static_cast<Modifiers>(Modifier::Super), "Enter", "Super+Enter"},
      {"Control+KeyQ", CommandKey::Super, static_cast<Modifiers>(Modifier::Control), "KeyQ", "Ctrl+Q"},
      {"Ctrl+1", CommandKey::Super, static_cast<Modifiers>(Modifier::Control), "Digit1", "Ctrl+1"},
      {"Escape", CommandKey::Super, 0, "Escape", "Escape"},
      {"Ctrl+Plus", CommandKey::Super, static_cast<Modifiers>(Modifier::Control), "Equal", "Ctrl+="},
  };
  for (const auto& c : cases) {
    // One assertion site serves the whole table, so the trace tags any failure with the case's
    // text.
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text, c.command);
    // ASSERT ends the test before parsed-> is read from a failed result, and the parser's own
    // message is printed with it.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->code, c.code);
    EXPECT_EQ(parsed->display(), c.display);
  }
}

// Each message quotes the whole input in backquotes and then names one fault. Whitespace-only text
// counts as empty. "N+Ctrl" shows that only the last part is read as the key, so every earlier
// part must be a modifier name.
TEST(Accelerator, RefusesMalformedTextsNamingTheFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid accelerator ``: it is empty"},
      {"  ", "invalid accelerator `  `: it is empty"},
      {"Ctrl+", "invalid accelerator `Ctrl+`: no key"},
      {"+N", "invalid accelerator `+N`: empty modifier"},
      {"Hyper+N", "invalid accelerator `Hyper+N`: unknown modifier `Hyper`"},
      {"Ctrl+NN", "invalid accelerator `Ctrl+NN`: unknown key `NN`"},
      {"Ctrl+Control+N", "invalid accelerator `Ctrl+Control+N`: modifier `Control` given twice"},
      // CmdOrCtrl is Control on Linux, so naming both is naming one key twice.
      {"CmdOrCtrl+Ctrl+N", "invalid accelerator `CmdOrCtrl+Ctrl+N`: modifier `Ctrl` given twice"},
      {"N+Ctrl", "invalid accelerator `N+Ctrl`: unknown modifier `N`"},
  };
  for (const auto& c : cases) {
    // There is no CommandKey argument, so the default applies; the CmdOrCtrl+Ctrl case depends on
    // that default turning CmdOrCtrl into Control.
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message, c.error);
  }
}

// evdev_keycode maps a position code to a number, or to nullopt when it does not know the code.
// keysym_name gives the X keysym name, which can differ from the code, as with Enter and Return.
TEST(Accelerator, PhysicalPositionsOfTheShortcutKeys) {
  // Linux evdev numbers (X servers add 8): the keys at these positions on any layout.
  EXPECT_EQ(evdev_keycode("KeyN"), 49);
  EXPECT_EQ(evdev_keycode("KeyK"), 37);
  EXPECT_EQ(evdev_keycode("Comma"), 51);
  EXPECT_EQ(evdev_keycode("KeyQ"), 16);
  EXPECT_EQ(evdev_keycode("Nope"), std::nullopt);
  EXPECT_EQ(keysym_name("Comma"), "comma");
  EXPECT_EQ(keysym_name("KeyN"), "n");
  EXPECT_EQ(keysym_name("Enter"), "Return");
}

}  // namespace
}  // namespace webshell
