// The emit-to-all algorithm on the fake platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/event_bus.hpp"
#include "support/fake_platform.hpp"

namespace webshell {
namespace {

using testing::FakePlatform;

struct Fixture {
  std::shared_ptr<FakePlatform::State> state = std::make_shared<FakePlatform::State>();
  FakePlatform platform{state};
  EventBus bus;
  WindowId make(const char* label) {
    WindowConfig c;
    c.label = label;
    return platform.create_window(c).value();
  }
};

TEST(EventBus, NamesFollowTheCharacterRule) {
  for (const char* good : {"tamlo://menu", "tamlo://deeplink", "a-b_c:d/e", "X9"}) EXPECT_TRUE(EventBus::valid_name(good)) << good;
  for (const char* bad : {"", "has space", "dot.name", "quote\"", "ümlaut"}) EXPECT_FALSE(EventBus::valid_name(bad)) << bad;
}

TEST(EventBus, DeliversOnlyToSubscribedWebViewsThenNativeListeners) {
  Fixture f;
  WindowId a = f.make("main"), b = f.make("other");
  f.bus.subscribe(a, "tamlo://menu", 7);
  f.bus.subscribe(b, "tamlo://deeplink", 9);
  std::vector<std::string> order;
  f.bus.listen("tamlo://menu", [&](const std::string& payload) {
    order.push_back("native " + payload);
    // Native listeners run after every web view has been handed the event.
    order.push_back("scripts so far " + std::to_string(f.state->windows[a].scripts.size()));
  });
  ASSERT_TRUE(f.bus.emit(f.platform, {a, b}, "tamlo://menu", "new_search").ok());
  ASSERT_EQ(f.state->windows[a].scripts.size(), 1u);
  EXPECT_EQ(f.state->windows[a].scripts[0],
            R"(window.__webshell__&&window.__webshell__.deliverEvent("tamlo://menu","new_search",[[1,7]]);)");
  EXPECT_TRUE(f.state->windows[b].scripts.empty());
  EXPECT_THAT(order, ::testing::ElementsAre("native \"new_search\"", "scripts so far 1"));
}

TEST(EventBus, InvalidNameSendsNothing) {
  Fixture f;
  WindowId a = f.make("main");
  f.bus.subscribe(a, "bad name", 1);
  auto status = f.bus.emit(f.platform, {a}, "bad name", "x");
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(f.state->windows[a].scripts.empty());
}

TEST(EventBus, FirstFailureStopsTheSend) {
  Fixture f;
  WindowId a = f.make("main"), b = f.make("other");
  f.bus.subscribe(a, "e", 1);
  f.bus.subscribe(b, "e", 2);
  bool native_called = false;
  f.bus.listen("e", [&](const std::string&) { native_called = true; });
  f.state->failing.insert("eval");
  EXPECT_FALSE(f.bus.emit(f.platform, {a, b}, "e", 1).ok());
  EXPECT_EQ(std::count(f.state->log.begin(), f.state->log.end(), "eval main"), 1);
  EXPECT_EQ(std::count(f.state->log.begin(), f.state->log.end(), "eval other"), 0);
  EXPECT_FALSE(native_called);
}

TEST(EventBus, SnapshotLimitsTheReceiversAndNavigationDropsSubscriptions) {
  Fixture f;
  WindowId a = f.make("main");
  f.bus.subscribe(a, "e", 1);
  ASSERT_TRUE(f.bus.emit(f.platform, {}, "e", 1).ok());  // a web view outside the snapshot gets nothing
  EXPECT_TRUE(f.state->windows[a].scripts.empty());
  f.bus.drop(a);
  ASSERT_TRUE(f.bus.emit(f.platform, {a}, "e", 1).ok());
  EXPECT_TRUE(f.state->windows[a].scripts.empty());  // an event before re-subscribing is lost
}

TEST(EventBus, PayloadIsSerialisedOnceAsJsonTextWithEscapes) {
  Fixture f;
  WindowId a = f.make("main");
  f.bus.subscribe(a, "tamlo://deeplink", 3);
  ASSERT_TRUE(f.bus.emit(f.platform, {a}, "tamlo://deeplink", R"({"path":"/a\\b"})").ok());
  EXPECT_NE(f.state->windows[a].scripts[0].find(R"("{\"path\":\"/a\\\\b\"}")"), std::string::npos)
      << f.state->windows[a].scripts[0];
}

}  // namespace
}  // namespace webshell
