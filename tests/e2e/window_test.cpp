// The real application's main window under a real X server and window manager.

#include <thread>

#include "support/harness.hpp"

namespace e2e {
namespace {

using WindowE2E = E2ETest;

TEST_F(WindowE2E, OpensCentredAt1400x900ShowingTheApplicationPage) {
  App& app = launch();
  auto loaded = server_.wait_for_type("loaded", 30s);
  ASSERT_TRUE(loaded) << app.process().stderr_text();
  EXPECT_EQ((*loaded)["href"], server_.origin() + "/app");
  ::Window w = app.main_window();
  auto g = desktop_->client_geometry(w);
  EXPECT_EQ(g.width, 1400);
  EXPECT_EQ(g.height, 900);
  // Centred: the toolkit places the window in the middle of the screen before the window manager
  // adds its frame, which then pushes the client area down by the title bar (and no further).
  auto extents = desktop_->frame_extents(w);
  EXPECT_NEAR(g.x, (desktop_->screen_width() - 1400) / 2.0, 2.0 + extents[0]);
  int centred_y = (desktop_->screen_height() - 900) / 2;
  EXPECT_GE(g.y, centred_y - 2);
  EXPECT_LE(g.y, centred_y + extents[2] + 2);
}

TEST_F(WindowE2E, CannotBeResizedBelowTheMinimum) {
  App& app = launch();
  ::Window w = app.main_window();
  auto hint = desktop_->min_size_hint(w);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->first, 1024);
  EXPECT_EQ(hint->second, 720);
  desktop_->request_resize(w, 600, 400);
  std::this_thread::sleep_for(500ms);
  auto g = desktop_->client_geometry(w);
  EXPECT_GE(g.width, 1024);
  EXPECT_GE(g.height, 720);
  desktop_->request_resize(w, 1100, 760);  // a size above the minimum is honoured
  for (int i = 0; i < 50 && desktop_->client_geometry(w).width != 1100; ++i) std::this_thread::sleep_for(50ms);
  g = desktop_->client_geometry(w);
  EXPECT_EQ(g.width, 1100);
  EXPECT_EQ(g.height, 760);
}

TEST_F(WindowE2E, ClosingTheMainWindowEndsWithStatusZero) {
  App& app = launch();
  ::Window w = app.main_window();
  ASSERT_TRUE(server_.wait_for_type("loaded", 30s));
  desktop_->request_close(w);
  auto status = app.process().wait(15s);
  ASSERT_TRUE(status) << "still running after the close request";
  EXPECT_EQ(*status, 0) << app.process().stderr_text();
}

TEST_F(WindowE2E, WithoutADisplayTheLaunchFailsWith101AndOneMessage) {
  App& app = launch({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  auto status = app.process().wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(app.process().stderr_text(), "error while running the application: cannot open display: (DISPLAY is not set)\n");
}

}  // namespace
}  // namespace e2e
