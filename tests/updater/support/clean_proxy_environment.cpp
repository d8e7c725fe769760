// The update client discovers proxies from the environment, as it should; the tests talk to
// loopback only and must not be routed through whatever proxy the machine running them names.

#include <gtest/gtest.h>

#include <cstdlib>

namespace webshell::updater::testing {
namespace {

class CleanProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new CleanProxyEnvironment);

}  // namespace
}  // namespace webshell::updater::testing
