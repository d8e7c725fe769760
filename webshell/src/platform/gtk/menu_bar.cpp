// The window's menu bar: a GtkMenuBar above the web view built from the shell's menu model, with
// accelerators in a GtkAccelGroup. Predefined items are carried out here; the application's own
// items report their id.

#include <gdk/gdkkeysyms.h>

#include "platform/gtk/gtk_platform.hpp"

namespace webshell::gtk {

namespace {

// Shared by every item of one menu bar. Each connected handler holds a reference, so the context
// lives as long as any of the bar's items does.
struct MenuContext {
  GtkPlatform* platform;
  WindowId window;
  MenuActivation activate;
};

// One per activatable item. It is owned by the signal connection, and free_item_data deletes it
// when the connection goes away, which happens when the item's widget is destroyed.
struct ItemData {
  std::shared_ptr<MenuContext> context;
  MenuItem::Kind kind;
  std::string id;
  PredefinedItem predefined;
};

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// Window actions go to the record's GtkWindow and editing actions to its web view. The About
// dialog is parented to the window.
void run_predefined(GtkPlatform& platform, GtkPlatform::WindowRecord& rec, PredefinedItem which) {
  switch (which) {
    case PredefinedItem::About: {
      // The toolkit's standard dialog with what the shell knows: the product's name and icon.
      const auto& init = platform.init_data();
      gtk_show_about_dialog(rec.window, "program-name", init.product_name.c_str(), "logo", platform.icon(),
                            "title", default_label(PredefinedItem::About, init.product_name).c_str(), nullptr);
      break;
    }
    case PredefinedItem::Quit: platform.request_exit(0); break;
    case PredefinedItem::Cut: webkit_web_view_execute_editing_command(rec.view, WEBKIT_EDITING_COMMAND_CUT); break;
    case PredefinedItem::Copy: webkit_web_view_execute_editing_command(rec.view, WEBKIT_EDITING_COMMAND_COPY); break;
    case PredefinedItem::Paste: webkit_web_view_execute_editing_command(rec.view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case PredefinedItem::SelectAll:
      webkit_web_view_execute_editing_command(rec.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::Minimize: gtk_window_iconify(rec.window); break;
    // A single item toggles: it unmaximizes a maximized window and maximizes any other.
    case PredefinedItem::Maximize:
      if (gtk_window_is_maximized(rec.window)) {
        gtk_window_unmaximize(rec.window);
      } else {
        gtk_window_maximize(rec.window);
      }
      break;
    case PredefinedItem::CloseWindow: gtk_window_close(rec.window); break;
  }
}

// The record is looked up again on each activation, so a window that was closed and forgotten in
// the meantime makes predefined items do nothing.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  auto context = item->context;  // the handler may replace the menu bar, and with it `item`
  if (item->kind == MenuItem::Kind::Predefined) {
    if (auto* rec = context->platform->record(context->window)) run_predefined(*context->platform, *rec, item->predefined);
    return;
  }
  // Copied before the call for the same reason the context is: `item` may be freed while the
  // callback runs.
  std::string id = item->id;
  if (context->activate) context->activate(id);
}

// Alt maps to Mod1, matching the X11 global shortcuts. Super uses GDK's own Super bit rather than
// a ModN bit.
GdkModifierType gdk_modifiers(Modifiers mods) {
  int out = 0;
  if (has(mods, Modifier::Shift)) out |= GDK_SHIFT_MASK;
  if (has(mods, Modifier::Control)) out |= GDK_CONTROL_MASK;
  if (has(mods, Modifier::Alt)) out |= GDK_MOD1_MASK;
  if (has(mods, Modifier::Super)) out |= GDK_SUPER_MASK;
  return GdkModifierType(out);
}

// The text goes text → Accelerator → key symbol name → GDK keyval. The call fails when the key
// code has no symbol name or GDK does not know that name. GTK_ACCEL_VISIBLE puts the shortcut
// beside the item's label.
Status add_accelerator(GtkWidget* widget, GtkAccelGroup* group, const std::string& text) {
  Accelerator accel = TRY_VALUE(parse_accelerator(text));
  auto name = keysym_name(accel.code);
  guint keyval = name ? gdk_keyval_from_name(std::string(*name).c_str()) : GDK_KEY_VoidSymbol;
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return Error("no key symbol for `" + text + "`");
  gtk_widget_add_accelerator(widget, "activate", group, keyval, gdk_modifiers(accel.modifiers), GTK_ACCEL_VISIBLE);
  return ok();
}

// Builds recursively. On failure it destroys everything it has built so far, so the caller never
// receives a partial widget. On success the widget is unparented until the caller appends it.
Result<GtkWidget*> build_item(const MenuItem& item, const std::shared_ptr<MenuContext>& context, GtkAccelGroup* group,
                              const std::string& product) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  std::string label = item.label;
  if (item.kind == MenuItem::Kind::Predefined && label.empty()) label = default_label(item.predefined, product);
  GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  // A submenu item gets neither an activate handler nor an accelerator; only its children act.
  if (item.kind == MenuItem::Kind::Submenu) {
    GtkWidget* menu = gtk_menu_new();
    // Every submenu at every depth shares the bar's one group, so all shortcuts are active
    // whenever the window has focus.
    gtk_menu_set_accel_group(GTK_MENU(menu), group);
    for (const auto& child : item.children) {
      auto built = build_item(child, context, group, product);
      if (!built.ok()) {
        gtk_widget_destroy(menu);
        gtk_widget_destroy(widget);
        return built.take_error();
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), *built);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    return widget;
  }
  if (item.accelerator) {
    auto status = add_accelerator(widget, group, *item.accelerator);
    if (!status.ok()) {
      gtk_widget_destroy(widget);
      return status.take_error();
    }
  }
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                        new ItemData{context, item.kind, item.id, item.predefined}, free_item_data, GConnectFlags(0));
  return widget;
}

}  // namespace

// The whole new bar is built before the old one is touched. A bad accelerator anywhere therefore
// returns an error and leaves the current menu bar and shortcuts in place.
Status GtkPlatform::set_menu_bar(WindowId id, const Menu& menu, MenuActivation on_activate) {
  WindowRecord* rec = record(id);
  if (!rec) return Error("window " + std::to_string(id) + " not found");
  auto context = std::make_shared<MenuContext>(MenuContext{this, id, std::move(on_activate)});
  GtkAccelGroup* group = gtk_accel_group_new();
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menu.submenus) {
    auto built = build_item(submenu, context, group, init_.product_name);
    if (!built.ok()) {
      gtk_widget_destroy(bar);
      g_object_unref(group);
      return built.take_error();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), *built);
  }
  // Destroying the old bar also disconnects its handlers, which frees their ItemData and, with the
  // last one, the old MenuContext.
  if (rec->menu_bar) gtk_widget_destroy(rec->menu_bar);
  if (rec->accel) gtk_window_remove_accel_group(rec->window, rec->accel);
  // The window holds the group from here on; the record only remembers which one it is.
  gtk_window_add_accel_group(rec->window, group);
  g_object_unref(group);
  rec->accel = group;
  rec->menu_bar = bar;
  // Packed last but moved to position 0, so the bar sits above the web view that is already in the
  // box.
  gtk_box_pack_start(rec->box, bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(rec->box, bar, 0);
  gtk_widget_show_all(bar);
  return ok();
}

}  // namespace webshell::gtk
