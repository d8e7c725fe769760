#include <gtest/gtest.h>

#include "webshell/menu.hpp"

namespace webshell {
namespace {

TEST(LiteralMnemonicLabel, DoublesEveryUnderscoreAndNothingElse) {
  EXPECT_EQ(literal_mnemonic_label("New search"), "New search");
  EXPECT_EQ(literal_mnemonic_label("_Quit"), "__Quit");
  EXPECT_EQ(literal_mnemonic_label("a__b_"), "a____b__");
  EXPECT_EQ(literal_mnemonic_label(""), "");
}

}  // namespace
}  // namespace webshell
