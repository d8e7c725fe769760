// Where a configured window address leads: the product's pages stay as configured, everything
// else is a page of the shell's own origin.
#include "core/local_origin.hpp"

#include <gtest/gtest.h>

namespace webshell {
namespace {

TEST(WindowAddress, AbsoluteUrlsStayAndPathsGoToTheLocalOrigin) {
  struct Case {
    const char* configured;
    const char* address;
  };
  const Case cases[] = {
      {"http://127.0.0.1:47800/app", "http://127.0.0.1:47800/app"},
      {"https://tamlo.example/app?x=1#y", "https://tamlo.example/app?x=1#y"},
      {"about:blank", "about:blank"},
      {"/", "webshell://localhost/"},
      {"", "webshell://localhost/"},
      {"index.html", "webshell://localhost/index.html"},
      {"/app/settings", "webshell://localhost/app/settings"},
      {"1http://x", "webshell://localhost/1http://x"},  // not a scheme: starts with a digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_address(c.configured), c.address) << c.configured;
  }
  EXPECT_EQ(window_address("/x", "other"), "other://localhost/x");
}

}  // namespace
}  // namespace webshell
