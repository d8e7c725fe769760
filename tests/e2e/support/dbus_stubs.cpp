#include "support/dbus_stubs.hpp"

#include <stdexcept>

namespace e2e {

namespace {
// Only interfaces[0] is registered, and the Notify arguments here must match the format string
// that on_notification_call parses.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";
}  // namespace

void on_notification_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<NotificationServer*>(data);
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    // The "&s" strings borrow from params without copying, while the actions iterator and the
    // hints variant are returned owned and are freed below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    // has_actions is true when any action was sent. desktop_entry and suppress_sound start empty
    // and false and are set only when the hints carry those keys.
    NotificationServer::Notification n{app, summary, body, "", g_variant_iter_n_children(actions) > 0, false};
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
    gboolean quiet = FALSE;
    if (g_variant_lookup(hints, "suppress-sound", "b", &quiet)) n.suppress_sound = quiet;
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    {
      std::lock_guard lock(self->mutex_);
      self->received_.push_back(n);
    }
    // Notifies after the lock is released, which wakes any wait_for that is blocked on the count.
    self->changed_.notify_all();
    // Every notification gets the same id, 1.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(['body'],)"));
  } else {
    // Any other method gets fixed server information; only GetServerInformation among the
    // introspected methods reaches here.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stub", "tamlo-tests", "1", "1.2"));
  }
}

NotificationServer::NotificationServer(const std::string& bus_address) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Making context_ the thread default during setup attaches the connection's dispatch to
  // context_, which the loop thread runs. The context is popped before that thread starts.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) throw std::runtime_error(std::string("bus: ") + error->message);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{on_notification_call, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!r) throw std::runtime_error(std::string("RequestName: ") + error->message);
  g_variant_unref(r);
  g_main_context_pop_thread_default(context_);
  // Calls are handled on this thread, which is why received_ is guarded by mutex_.
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

NotificationServer::~NotificationServer() {
  // The loop is stopped and joined first, so no call can still be running while the object is
  // unregistered and the connection is freed.
  g_main_loop_quit(loop_);
  thread_.join();
  g_dbus_connection_unregister_object(bus_, registration_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool NotificationServer::wait_for(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns false when fewer than count notifications have arrived by the timeout. The predicate
  // also accepts notifications received before the call.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

// Returns a copy taken under the lock, so the caller can read it while more notifications arrive.
std::vector<NotificationServer::Notification> NotificationServer::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace e2e
