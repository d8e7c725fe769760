// Web-process side of the command channel. It installs the bridge's native entry point in every
// frame and forwards each call to the UI process together with the calling frame's address, which
// it takes from the engine: a page cannot claim another frame's identity, and a cross-origin iframe
// calls as itself, not as its parent page.

#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kMessageName = "webshell:ipc";

struct Entry {
  WebKitWebPage* page;
  WebKitFrame* frame;
  GWeakRef context;  // weak: the function lives inside this context, a strong ref would keep it forever
};

void free_entry(gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  g_object_unref(entry->page);
  g_object_unref(entry->frame);
  g_weak_ref_clear(&entry->context);
  delete entry;
}

// The frame, not its script context: the context's wrapper object is not kept alive by WebKit, so
// the reply looks the frame's current context up when it arrives.
struct PendingReply {
  WebKitFrame* frame;
};

void deliver_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(pending->frame, webkit_script_world_get_default());
  if (reply && context) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
      JSCValue* bridge = jsc_context_get_value(context, "__webshell__");
      if (bridge && jsc_value_is_object(bridge)) {
        JSCValue* on_reply = jsc_value_object_get_property(bridge, "onReply");
        if (on_reply && jsc_value_is_function(on_reply)) {
          JSCValue* r = jsc_value_function_call(on_reply, G_TYPE_STRING, g_variant_get_string(params, nullptr), G_TYPE_NONE);
          if (r) g_object_unref(r);
        }
        if (on_reply) g_object_unref(on_reply);
      }
      if (bridge) g_object_unref(bridge);
    }
  }
  if (context) g_object_unref(context);
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(pending->frame);
  delete pending;
}

void post(const char* body, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  if (!body) return;
  const char* uri = webkit_frame_get_uri(entry->frame);
  GVariant* params = g_variant_new("(ssb)", body, uri ? uri : "", webkit_frame_is_main_frame(entry->frame));
  WebKitUserMessage* message = webkit_user_message_new(kMessageName, params);
  auto* pending = new PendingReply{WEBKIT_FRAME(g_object_ref(entry->frame))};
  webkit_web_page_send_message_to_view(entry->page, message, nullptr, deliver_reply, pending);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* entry = new Entry{WEBKIT_WEB_PAGE(g_object_ref(page)), WEBKIT_FRAME(g_object_ref(frame)), {}};
  g_weak_ref_init(&entry->context, context);
  JSCValue* fn = jsc_value_new_function(context, "post", G_CALLBACK(post), entry, free_entry, G_TYPE_NONE, 1,
                                        G_TYPE_STRING);
  JSCValue* holder = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_define_property_data(holder, "post", JSC_VALUE_PROPERTY_ENUMERABLE, fn);
  JSCValue* global = jsc_context_get_global_object(context);
  // Not writable, not configurable: the bridge script reads it once; page code cannot swap it.
  jsc_value_object_define_property_data(global, "__webshell_ipc__", JSCValuePropertyFlags(0), holder);
  g_object_unref(global);
  g_object_unref(holder);
  g_object_unref(fn);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
