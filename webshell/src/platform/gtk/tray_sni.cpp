// The tray entry on Linux desktops: an org.kde.StatusNotifierItem of our own on the session bus,
// with its menu exported as com.canonical.dbusmenu. It registers with the
// org.kde.StatusNotifierWatcher whenever one appears, so the entry shows up in a tray host that
// starts after the application, and the application starts fine with no host at all.

#include <unistd.h>

#include <map>

#include "platform/gtk/gtk_platform.hpp"

namespace webshell::gtk {

namespace {

// Object paths where the item and its menu are exported. The item's Menu property points hosts at
// kMenuPath.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

// An absent or empty list of property names means every property is wanted; otherwise the name
// must appear in the list exactly.
bool wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0) return true;
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const char* n = nullptr;
    g_variant_get_child(names, i, "&s", &n);
    if (g_strcmp0(n, name) == 0) return true;
  }
  return false;
}

}  // namespace

// One tray entry. Each instance owns its own bus name and object registrations, and callbacks
// reach it through the `this` pointer given to D-Bus.
class SniTray {
 public:
  SniTray(GDBusConnection* bus, TrayRequest request, std::string product, MenuActivation activate,
          TrayEventCallback on_event)
      : bus_(bus), request_(std::move(request)), product_(std::move(product)), activate_(std::move(activate)),
        on_event_(std::move(on_event)) {
    // Node 0 is the root; every item gets the next number, depth first.
    nodes_.push_back(Node{0, nullptr, {}});
    // Example: a menu [File (submenu: Open, Quit), Help] numbers File 1, Open 2, Quit 3 and Help
    // 4. These numbers are the dbusmenu ids sent to hosts.
    add_children(0, request_.menu);
  }

  // The watch and the name are released first, so no later name callback reaches this object. The
  // objects are unregistered next, and the bus reference taken in create_tray is dropped last
  // because the earlier calls still use it.
  ~SniTray() {
    if (watch_) g_bus_unwatch_name(watch_);
    if (owner_) g_bus_unown_name(owner_);
    if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
    if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
    g_object_unref(bus_);
  }

  // Call once after construction. If it fails, the destructor still unregisters whichever of the
  // two objects had been exported.
  webshell::Status start(int serial) {
    static const GDBusInterfaceVTable item_vtable{&SniTray::item_call, &SniTray::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{&SniTray::menu_call, &SniTray::menu_property, nullptr, {}};
    // Parsed once per process and shared by every tray, like the vtables above.
    static GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    GError* error = nullptr;
    item_reg_ = g_dbus_connection_register_object(bus_, kItemPath, item_info->interfaces[0], &item_vtable, this,
                                                  nullptr, &error);
    // The menu is exported only if the item was, so `error` holds at most one failure.
    if (item_reg_) {
      menu_reg_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_info->interfaces[0], &menu_vtable, this,
                                                    nullptr, &error);
    }
    if (!item_reg_ || !menu_reg_) {
      std::string message = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return Error("cannot export the tray entry `" + request_.id + "` on the session bus: " + message);
    }
    // The process id and per-process serial keep the name distinct between trays and between
    // running instances. Example: process 4242's first tray is org.kde.StatusNotifierItem-4242-1.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, &SniTray::name_acquired,
                                          nullptr, this, nullptr);
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &SniTray::watcher_appeared, &SniTray::watcher_vanished, this, nullptr);
    return ok();
  }

 private:
  // A flattened menu tree indexed by dbusmenu id. `item` points into request_.menu, so that vector
  // must not change after construction.
  struct Node {
    int parent;
    const MenuItem* item;  // null for the root
    std::vector<int> children;
  };

  // Ids are the position in nodes_ at the moment of insertion. A submenu's children are numbered
  // before its next sibling, which gives the depth-first order.
  void add_children(int parent, const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
      int id = static_cast<int>(nodes_.size());
      nodes_.push_back(Node{parent, &item, {}});
      nodes_[static_cast<size_t>(parent)].children.push_back(id);
      if (item.kind == MenuItem::Kind::Submenu) add_children(id, item.children);
    }
  }

  // Registration needs both our name and a watcher; whichever comes second does it.
  void register_with_watcher() {
    if (!have_name_ || !watcher_present_) return;
    // No reply handler: the outcome is not checked. NO_AUTO_START keeps the call from launching a
    // watcher that is not already running.
    g_dbus_connection_call(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                           nullptr, nullptr);
  }

  static void name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->have_name_ = true;
    self->register_with_watcher();
  }
  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->watcher_present_ = true;
    self->register_with_watcher();
  }
  // Only the flag is cleared. When a watcher appears again, watcher_appeared registers the entry
  // anew with it.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<SniTray*>(data)->watcher_present_ = false;
  }

  GVariant* icon_pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const Image& icon = request_.icon;
    // Anything short of width × height × 4 bytes of RGBA, or a zero width, yields an empty list,
    // so the host shows no pixmap.
    if (icon.width > 0 && icon.rgba.size() >= size_t{icon.width} * icon.height * 4) {
      // The protocol's pixels are ARGB32 in network byte order: A, R, G, B per pixel.
      std::vector<guint8> argb(size_t{icon.width} * icon.height * 4);
      // Each pixel's R, G, B, A bytes are rotated to A, R, G, B. Example: opaque red (255, 0, 0,
      // 255) becomes (255, 255, 0, 0).
      for (size_t i = 0; i < argb.size(); i += 4) {
        argb[i] = icon.rgba[i + 3];
        argb[i + 1] = icon.rgba[i];
        argb[i + 2] = icon.rgba[i + 1];
        argb[i + 3] = icon.rgba[i + 2];
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height), bytes);
    }
    return g_variant_builder_end(&list);
  }

  GVariant* item_property_value(const char* name) const {
    std::string prop = name;
    if (prop == "Category") return g_variant_new_string("ApplicationStatus");
    if (prop == "Id") return g_variant_new_string(request_.id.c_str());
    // An empty tray title falls back to the product name.
    if (prop == "Title") return g_variant_new_string(request_.title.empty() ? product_.c_str() : request_.title.c_str());
    if (prop == "Status") return g_variant_new_string("Active");
    if (prop == "WindowId") return g_variant_new_int32(0);
    if (prop == "IconName" || prop == "OverlayIconName" || prop == "AttentionIconName" ||
        prop == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (prop == "IconPixmap") return icon_pixmaps();
    if (prop == "OverlayIconPixmap" || prop == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (prop == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           request_.tooltip.c_str(), "");
    }
    // The menu opens on a right click; a left click is the entry's own action (Activate).
    if (prop == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (prop == "Menu") return g_variant_new_object_path(kMenuPath);
    // Null makes item_property report UnknownProperty. Each name listed in kItemXml has a value
    // here.
    return nullptr;
  }

  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer data) {
    GVariant* v = static_cast<SniTray*>(data)->item_property_value(name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  // Activate, SecondaryActivate and ContextMenu become a button-up click for the left, middle and
  // right buttons respectively, at the host's (x, y).
  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string m = method;
    TrayEvent event;
    event.kind = TrayEvent::Kind::Click;
    event.state = MouseButtonState::Up;
    bool deliver = true;
    if (m == "Activate") {
      event.button = MouseButton::Left;
    } else if (m == "SecondaryActivate") {
      event.button = MouseButton::Middle;
    } else if (m == "ContextMenu") {
      event.button = MouseButton::Right;  // the host shows the exported menu itself
    } else {
      deliver = false;  // Scroll: no mouse event of the shell's
    }
    if (deliver) {
      gint x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      event.x = x;
      event.y = y;
    }
    // The reply goes out before the application's callback runs, so the host is answered even if
    // the callback blocks or ends the process.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (deliver && self->on_event_) self->on_event_(event);
  }

  // ---- dbusmenu --------------------------------------------------------------------------------

  bool valid(int id) const { return id >= 0 && static_cast<size_t>(id) < nodes_.size(); }

  // Callers must pass an id that valid() accepts. Properties the host did not ask for are still
  // created and then freed at once, because the builder did not take them.
  GVariant* node_properties(int id, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    const Node& node = nodes_[static_cast<size_t>(id)];
    auto add = [&](const char* key, GVariant* value) {
      if (wanted(names, key)) {
        g_variant_builder_add(&props, "{sv}", key, value);
      } else {
        g_variant_unref(g_variant_ref_sink(value));
      }
    };
    // The root carries only children-display, which lets the host treat it as a submenu.
    if (!node.item) {
      add("children-display", g_variant_new_string("submenu"));
      return g_variant_builder_end(&props);
    }
    const MenuItem& item = *node.item;
    if (item.kind == MenuItem::Kind::Separator) {
      add("type", g_variant_new_string("separator"));
      return g_variant_builder_end(&props);
    }
    std::string label = item.label;
    if (item.kind == MenuItem::Kind::Predefined && label.empty()) label = default_label(item.predefined, product_);
    // The label passes through literal_mnemonic_label before export, since dbusmenu hosts treat
    // some characters in labels as mnemonic markers.
    add("label", g_variant_new_string(literal_mnemonic_label(label).c_str()));
    add("enabled", g_variant_new_boolean(item.enabled));
    add("visible", g_variant_new_boolean(TRUE));
    if (item.kind == MenuItem::Kind::Submenu) add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
  }

  // A negative depth means the whole subtree, and zero means the node without children. Example:
  // depth 1 from the root returns its direct children, each with an empty child list.
  GVariant* layout(int id, int depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (int child : nodes_[static_cast<size_t>(id)].children) {
        // A negative depth stays -1 instead of counting down further, so it never reaches zero.
        g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1, names));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, node_properties(id, names), &children);
  }

  // A click on an enabled item of the application's own; anything else is dropped. Hosts still
  // send clicks for items they show greyed out, so the enabled flag is checked here.
  void clicked(int id) {
    // Id 0 is the root and has no MenuItem, so it must be excluded before the dereference.
    if (!valid(id) || id == 0) return;
    const MenuItem& item = *nodes_[static_cast<size_t>(id)].item;
    if (!item.enabled) return;
    // Only Normal items report an id. Predefined and submenu items in the tray do nothing when
    // clicked.
    if (item.kind == MenuItem::Kind::Normal && activate_) {
      // A copy is called, so the callback stays intact even if the action destroys this tray.
      auto activate = activate_;
      activate(item.id);
    }
  }

  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string m = method;
    if (m == "GetLayout") {
      gint parent = 0, depth = -1;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      // An unknown parent id gets InvalidArgs; any id from 0 to nodes_.size() - 1 is accepted.
      if (!self->valid(parent)) {
        g_variant_unref(names);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
        return;
      }
      GVariant* tree = self->layout(parent, depth, names);
      g_variant_unref(names);
      // revision_ starts at 1, and this file never raises it or emits LayoutUpdated, so hosts see
      // the same layout every time.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, tree));
    } else if (m == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
        gint id = 0;
        g_variant_get_child(ids, i, "i", &id);
        // Unknown ids are left out of the answer without any error.
        if (self->valid(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->node_properties(id, names));
      }
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
      gint id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      // All of the node's properties are built with a null name list, and the one asked for is
      // picked out of them. The temporary dictionary is then freed.
      GVariant* props = self->valid(id) ? self->node_properties(id, nullptr) : nullptr;
      GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      if (props) g_variant_unref(g_variant_ref_sink(props));
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                              name);
        return;
      }
      // The "(v)" wrapper takes its own reference, so the one returned by the lookup is released
      // after the reply.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // Events other than "clicked" are acknowledged and otherwise ignored. An invalid id is
      // ignored inside clicked().
      bool click = g_strcmp0(event, "clicked") == 0;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // After the reply: the action may end the process.
      if (click) self->clicked(id);
    } else if (m == "EventGroup") {
      GVariant* events = g_variant_get_child_value(params, 0);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<int> clicks;
      // Unknown ids are returned as idErrors. Valid clicks are collected first and run only after
      // the reply, in the order the host sent them.
      for (gsize i = 0; i < g_variant_n_children(events); ++i) {
        gint id = 0;
        const gchar* event = nullptr;
        g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!self->valid(id)) {
          g_variant_builder_add(&errors, "i", id);
        } else if (g_strcmp0(event, "clicked") == 0) {
          clicks.push_back(id);
        }
      }
      g_variant_unref(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (int id : clicks) self->clicked(id);
    } else if (m == "AboutToShow") {
      // False tells the host the layout needs no refresh; the menu is fixed once the tray is
      // built.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer) {
    std::string prop = name;
    // The dbusmenu protocol version this export answers to.
    if (prop == "Version") return g_variant_new_uint32(3);
    if (prop == "TextDirection") return g_variant_new_string("ltr");
    if (prop == "Status") return g_variant_new_string("normal");
    if (prop == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  GDBusConnection* bus_;
  TrayRequest request_;
  std::string product_;
  MenuActivation activate_;
  TrayEventCallback on_event_;
  std::vector<Node> nodes_;
  guint32 revision_ = 1;
  std::string name_;
  guint item_reg_ = 0, menu_reg_ = 0, owner_ = 0, watch_ = 0;
  bool have_name_ = false, watcher_present_ = false;
};

// Each call adds another independent tray entry. Trays live in trays_ until the platform itself is
// destroyed.
webshell::Status GtkPlatform::create_tray(const TrayRequest& request, MenuActivation on_activate,
                                          TrayEventCallback on_event) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // No session bus means no tray host can ever show the entry; like a missing host, that is no
    // reason to stop the application.
    if (error) g_error_free(error);
    return ok();
  }
  // The SniTray takes over the bus reference returned by g_bus_get_sync and drops it in its
  // destructor.
  auto tray = std::make_shared<SniTray>(bus, request, init_.product_name, std::move(on_activate), std::move(on_event));
  // Serial numbers start at 1 and increase with each tray kept. A tray that fails to start is not
  // stored, and its destructor releases what it had registered.
  TRY(tray->start(static_cast<int>(trays_.size()) + 1));
  trays_.push_back(std::move(tray));
  return ok();
}

}  // namespace webshell::gtk
