/*
 * Stands in for a system-tray host on the test bus. It owns the name
 * org.kde.StatusNotifierWatcher, records each item that registers, and then reads and drives a
 * registered item's properties and dbusmenu the way a panel would. A background thread runs its
 * own GLib main context with a separate connection for the watcher object, while the caller's
 * thread uses client_ for synchronous queries; items_ and ready_ are shared between the two under
 * mutex_ and changed_. The constructor blocks until the serving thread has asked for the name, and
 * the destructor quits that loop and joins the thread before releasing the client connection.
 */
#include "support/tray_host.hpp"

#include <stdexcept>

namespace e2e {

namespace {

// Declares the watcher interface the application looks for. Only the methods have a handler, since
// the vtable below leaves the property callbacks empty.
constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml";

// Connects to the given address as a message-bus client, so GDBus registers with the bus and the
// connection gets a unique name. Failure becomes an exception carrying GLib's message.
GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c) {
    std::string message = error ? error->message : "?";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot connect to the test bus: " + message);
  }
  return c;
}

// A synchronous call with a 5 s timeout. When reply_type is given, the reply's type is checked
// against it. The caller owns the returned reply; any error throws, naming the method.
GVariant* call(GDBusConnection* c, const std::string& service, const char* path, const char* iface,
               const char* method, GVariant* params, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, service.c_str(), path, iface, method, params,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::string message = error ? error->message : "?";
    if (error) g_error_free(error);
    throw std::runtime_error(std::string(method) + " failed: " + message);
  }
  return reply;
}

}  // namespace

// Returns only after serve has set ready_. The predicate form of wait_for also covers a notify
// that fires before this wait begins.
TrayHost::TrayHost(const std::string& bus_address) : address_(bus_address) {
  client_ = connect(address_);
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
  if (!ready_) throw std::runtime_error("the stand-in tray host did not start");
}

TrayHost::~TrayHost() {
  if (loop_) g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  if (client_) g_object_unref(client_);
}

void TrayHost::serve() {
  context_ = g_main_context_new();
  // Pushing the new context as the thread default makes the connection created next dispatch its
  // incoming calls on this loop rather than on the global default context.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* bus = connect(address_);
  // Parsed once and kept for the whole process; the same node info serves every TrayHost.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{&TrayHost::on_call, nullptr, nullptr, {}};
  guint reg = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // The reply's result code is not inspected: ready_ only records that RequestName got a reply at
  // all.
  if (owned) g_variant_unref(owned);
  {
    std::lock_guard lock(mutex_);
    ready_ = owned != nullptr;
  }
  changed_.notify_all();
  // Blocks until the destructor quits the loop. The teardown below then runs on this thread,
  // undoing the setup in reverse order.
  g_main_loop_run(loop_);
  g_dbus_connection_unregister_object(bus, reg);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void TrayHost::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<TrayHost*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // A bus name is what the entry sends; a path would mean "the sender, at this path".
    std::string name = service && service[0] == '/' ? std::string(sender) : std::string(service);
    {
      std::lock_guard lock(self->mutex_);
      self->items_.push_back(name);
    }
    self->changed_.notify_all();
  }
  // Every method of the interface, including RegisterStatusNotifierHost, gets an empty success
  // reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns the first item ever registered, at once if one is already recorded.
std::optional<std::string> TrayHost::wait_for_item(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
  return items_.front();
}

GVariant* TrayHost::item_property(const std::string& service, const char* name) {
  // Reads one property of the item's object at /StatusNotifierItem through Properties.Get and
  // unwraps the variant; the caller owns the returned value.
  GVariant* reply = call(client_, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::vector<TrayRow> TrayHost::menu_rows(const std::string& service) {
  // The menu's path comes from the entry, as a host would read it.
  GVariant* path = item_property(service, "Menu");
  std::string menu_path = g_variant_get_string(path, nullptr);
  g_variant_unref(path);
  // GetLayout(0, -1, []) asks for the whole tree from the root item with all properties. Only the
  // root's direct children become rows, so submenu entries are not listed.
  GVariant* reply = call(client_, service, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<TrayRow> rows;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is a variant wrapping (ia{sv}av): id, properties and its own children.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    TrayRow row;
    GVariant* props = g_variant_get_child_value(child, 1);
    g_variant_get_child(child, 0, "i", &row.id);
    const gchar* s = nullptr;
    // A missing type, label or enabled leaves that field at TrayRow's default.
    if (g_variant_lookup(props, "type", "&s", &s)) row.type = s;
    if (g_variant_lookup(props, "label", "&s", &s)) row.label = s;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled;
    rows.push_back(row);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return rows;
}

void TrayHost::click(const std::string& service, int id) {
  // The application may end inside this click (Quit): a missing reply is then expected.
  GError* error = nullptr;
  // Sends a dbusmenu "clicked" event with an int32 0 payload and timestamp 0 to the fixed path
  // /MenuBar. Any error is discarded, so a failed click only shows in what the test waits for
  // next.
  GVariant* reply = g_dbus_connection_call_sync(
      client_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
}

void TrayHost::activate(const std::string& service) {
  // Activates the item at screen coordinates (10, 10). Unlike click, a failure here throws.
  g_variant_unref(call(client_, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 10, 10), nullptr));
}

}  // namespace e2e
