// The application menu, the tray entry and the global shortcuts of the real application, driven as
// a user and a tray host would: keys through xdotool, the tray through its D-Bus interfaces.

#include "support/harness.hpp"
#include "support/tray_host.hpp"
#include "support/x_clients.hpp"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <thread>

namespace e2e {
namespace {

// The test page subscribes to the menu event and reports each payload.
constexpr const char* kListenScript = R"js(
const b = window.__webshell__;
b.invoke('plugin:event|listen', {
  event: 'tamlo://menu',
  handler: b.transformCallback(function (e) { report({type: 'menu', payload: e.payload}); })
}).then(function () { report({type: 'listening'}); },
        function (e) { report({type: 'listen-failed', error: String(e)}); });
)js";

class SurfacesE2E : public E2ETest {
 protected:
  App& launch_listening() {
    server_.set_page_script(kListenScript);
    App& app = launch();
    auto ready = server_.wait_for([](const json& r) { return r.value("type", "").starts_with("listen"); }, 40s);
    EXPECT_TRUE(ready && (*ready)["type"] == "listening") << (ready ? ready->dump() : json(server_.reports()).dump() + app.process().stderr_text());
    return app;
  }

  std::vector<std::string> menu_words() {
    std::vector<std::string> words;
    for (const auto& r : server_.reports()) {
      if (r.value("type", "") == "menu") words.push_back(r["payload"].get<std::string>());
    }
    return words;
  }

  // Waits until `count` menu events have arrived, then a little longer so that extra ones show.
  std::vector<std::string> words_after(size_t count) {
    for (int i = 0; i < 150 && menu_words().size() < count; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(700ms);
    return menu_words();
  }

  bool fullscreen(::Window w) {
    Display* x = desktop_->x();
    const Atom full = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);
    for (unsigned long atom : property_items(x, w, "_NET_WM_STATE", XA_ATOM, 64)) {
      if (atom == full) return true;
    }
    return false;
  }

  template <class F>
  bool eventually(F f, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (f()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return f();
  }
};

TEST_F(SurfacesE2E, GlobalShortcutsReachThePageWhileAnotherClientHasTheFocus) {
  App& app = launch_listening();
  ::Window main = app.main_window();
  FocusHolder holder(*desktop_);
  ASSERT_TRUE(holder.take_focus());
  for (const char* keys : {"super+n", "super+k", "super+comma", "n", "k", "comma"}) press_keys(*desktop_, keys);
  // One event per press, none for the releases or for the keys without Super.
  EXPECT_EQ(words_after(3), (std::vector<std::string>{"new_search", "command_palette", "settings"}));
  // The application was not brought forward.
  EXPECT_EQ(desktop_->active_window(), holder.window());
  EXPECT_NE(desktop_->active_window(), main);
}

TEST_F(SurfacesE2E, MenuAcceleratorsWhileFocused) {
  App& app = launch_listening();
  ::Window main = app.main_window();
  ASSERT_TRUE(eventually([&] { return desktop_->active_window() == main; }));
  press_keys(*desktop_, "ctrl+n");
  press_keys(*desktop_, "ctrl+comma");
  EXPECT_EQ(words_after(2), (std::vector<std::string>{"new_search", "settings"}));
  // Control+Super+F toggles full screen, and again returns to the window as it was.
  press_keys(*desktop_, "ctrl+super+f");
  EXPECT_TRUE(eventually([&] { return fullscreen(main); }));
  press_keys(*desktop_, "ctrl+super+f");
  EXPECT_TRUE(eventually([&] { return !fullscreen(main); }));
  // The predefined Quit item ends the application with status 0.
  press_keys(*desktop_, "ctrl+q");
  auto status = app.process().wait(15s);
  ASSERT_TRUE(status) << "still running after Quit";
  EXPECT_EQ(*status, 0) << app.process().stderr_text();
}

TEST_F(SurfacesE2E, TrayEntryThroughItsDBusInterfaces) {
  TrayHost host(desktop_->env().at("DBUS_SESSION_BUS_ADDRESS"));
  App& app = launch_listening();
  ::Window main = app.main_window();
  auto service = host.wait_for_item(20s);
  ASSERT_TRUE(service) << "the entry never registered";

  GVariant* id = host.item_property(*service, "Id");
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "tamlo-tray");
  g_variant_unref(id);
  GVariant* tooltip = host.item_property(*service, "ToolTip");
  const gchar* tip_title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "Tamlo");
  g_variant_unref(tooltip);
  GVariant* pixmaps = host.item_property(*service, "IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  GVariant* pixmap = g_variant_get_child_value(pixmaps, 0);
  gint32 w = 0, h = 0;
  g_variant_get_child(pixmap, 0, "i", &w);
  g_variant_get_child(pixmap, 1, "i", &h);
  GVariant* bytes = g_variant_get_child_value(pixmap, 2);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(g_variant_n_children(bytes), 4096u);
  g_variant_unref(bytes);
  g_variant_unref(pixmap);
  g_variant_unref(pixmaps);

  auto rows = host.menu_rows(*service);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].label, "Open Tamlo");
  EXPECT_EQ(rows[1].label, "New Search");
  EXPECT_EQ(rows[2].label, "Recent Deals");
  EXPECT_FALSE(rows[2].enabled);
  EXPECT_EQ(rows[3].type, "separator");
  EXPECT_EQ(rows[4].label, "Quit");

  // A left click hides the visible window; New Search shows it and sends its word.
  host.activate(*service);
  EXPECT_TRUE(eventually([&] { return !desktop_->is_viewable(main); }));
  host.click(*service, rows[1].id);
  EXPECT_TRUE(eventually([&] { return desktop_->is_viewable(main); }));
  EXPECT_EQ(words_after(1), std::vector<std::string>{"new_search"});
  // The disabled item's click still arrives over D-Bus, and is ignored.
  host.click(*service, rows[2].id);
  host.activate(*service);
  EXPECT_TRUE(eventually([&] { return !desktop_->is_viewable(main); }));
  host.activate(*service);
  EXPECT_TRUE(eventually([&] { return desktop_->is_viewable(main); }));
  EXPECT_TRUE(app.process().running());
  host.click(*service, rows[4].id);
  auto status = app.process().wait(15s);
  ASSERT_TRUE(status) << "still running after the tray's Quit";
  EXPECT_EQ(*status, 0) << app.process().stderr_text();
  EXPECT_EQ(menu_words(), std::vector<std::string>{"new_search"});
}

TEST_F(SurfacesE2E, TheEntryRegistersWithAHostThatStartsLater) {
  App& app = launch_listening();
  (void)app.main_window();
  TrayHost host(desktop_->env().at("DBUS_SESSION_BUS_ADDRESS"));
  auto service = host.wait_for_item(20s);
  ASSERT_TRUE(service) << app.process().stderr_text();
  EXPECT_EQ(host.menu_rows(*service).size(), 5u);
}

TEST_F(SurfacesE2E, APreGrabbedShortcutEndsTheLaunchWith101) {
  KeyGrabber grabber(desktop_->display(), Mod4Mask, XK_n);
  ASSERT_TRUE(grabber.grabbed());
  App& app = launch();
  auto status = app.process().wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(app.process().stderr_text(),
            "Failed to setup app: error encountered during setup hook: the global shortcut Super+N is already taken "
            "by another application\n");
}

}  // namespace
}  // namespace e2e
