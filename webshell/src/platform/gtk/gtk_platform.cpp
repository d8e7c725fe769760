/*
 * Implements the windowing platform on GTK and WebKitGTK with one GtkApplication, one shared web
 * context and a map of window records keyed by id. init() must run before run(), which connects
 * the command-line and open signals, sets the delegate and enters g_application_run. From then on
 * GLib signal callbacks forward launches, local-scheme requests, IPC messages, navigations and
 * window destruction to the delegate, receiving a GtkPlatform or WindowRecord pointer as user
 * data. create_window() builds the web context on first use and stores a heap record whose raw
 * pointer the signals keep until on_destroy erases it. Window operations look the record up by id
 * and return "not found" once it is gone.
 */
#include "platform/gtk/gtk_platform.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro, which would shadow webshell::Status below.
#undef Status

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/shell.hpp"

namespace webshell::gtk {

namespace {

// Boxes a std::function so it can travel through GLib's void* user data.
struct MainThreadTask {
  std::function<void()> fn;
};

// Runs the task once; G_SOURCE_REMOVE drops the idle source, which then calls free_task to delete
// the box.
gboolean run_task(gpointer data) {
  auto* task = static_cast<MainThreadTask*>(data);
  task->fn();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<MainThreadTask*>(data); }

// Arguments in /proc/self/cmdline are NUL-separated. Example: "app\0--x\0" yields "app" and "--x";
// the final NUL ends the loop without an empty entry, and an empty or unreadable file yields no
// arguments.
std::vector<std::string> kernel_command_line() {
  // The shell takes the raw argument strings from the kernel: the application reads none of its
  // own, and the backend needs them for the single-instance hand-over.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Error not_found(WindowId id) { return Error("window " + std::to_string(id) + " not found"); }

}  // namespace

// Drops the program path, leaving only user arguments; an empty list stays empty.
std::vector<std::string> launch_arguments() {
  auto all = kernel_command_line();
  if (!all.empty()) all.erase(all.begin());
  return all;
}

GtkPlatform::GtkPlatform() = default;

// Each pointer holds one reference taken in init(); null means init() did not get that far.
GtkPlatform::~GtkPlatform() {
  if (icon_) g_object_unref(icon_);
  if (app_) g_object_unref(app_);
}

// The display is checked before any GTK object exists and the id before gtk_application_new, so
// both failures become readable errors and app_ stays null, which create_window() reports as not
// initialised.
Status GtkPlatform::init(const PlatformInit& init) {
  init_ = init;
  // Checked here so that a missing display is our launch failure, not GTK's own exit.
  if (!gtk_init_check(nullptr, nullptr)) {
    // Names the display that failed, or says DISPLAY is unset or empty.
    const char* display = std::getenv("DISPLAY");
    return Error(std::string("cannot open display: ") + (display && *display ? display : "(DISPLAY is not set)"));
  }
  if (!g_application_id_is_valid(init.application_id.c_str())) {
    return Error("invalid application identifier `" + init.application_id + "`");
  }
  // These flags send launches through the command-line and open handlers connected in run().
  app_ = gtk_application_new(init.application_id.c_str(),
                             GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN));
  g_set_application_name(init.product_name.c_str());
  // The pixels are RGBA at 8 bits per channel, so a row is width × 4 bytes, e.g. 1024 bytes for a
  // 256-pixel-wide icon.
  if (!init.default_icon.rgba.empty()) {
    // The pixbuf borrows the compiled-in bytes, which live for the whole process.
    icon_ = gdk_pixbuf_new_from_data(init.default_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                     static_cast<int>(init.default_icon.width),
                                     static_cast<int>(init.default_icon.height),
                                     static_cast<int>(init.default_icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(icon_);
  }
  return ok();
}

namespace {

// Index 1 onward skips the program path. A remote command line goes to on_remote_launch; a local
// one holds the application, records the local launch so run() returns exit_code_, and starts the
// shell with on_launch. The 0 returned is this invocation's exit status.
int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  if (g_application_command_line_get_is_remote(cmdline)) {
    self->delegate()->on_remote_launch(args);
  } else {
    // The primary instance lives until the shell asks it to exit, not until GTK counts no windows.
    g_application_hold(app);
    self->note_local_launch();
    self->delegate()->on_launch(args);
  }
  return 0;
}

// Each file goes back to a URI string, and the list always goes to on_remote_launch.
void on_open(GApplication*, GFile** files, gint n_files, gchar*, gpointer data) {
  // D-Bus activation with URIs (an "Open" call); command-line launches arrive as raw strings above.
  auto* self = static_cast<GtkPlatform*>(data);
  std::vector<std::string> uris;
  for (gint i = 0; i < n_files; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    uris.emplace_back(uri);
    g_free(uri);
  }
  self->delegate()->on_remote_launch(uris);
}

}  // namespace

// delegate_ is set before g_application_run because every handler reads it. argv is the real
// program path, or a fixed name if /proc yields nothing, plus args, as pointers into argv_storage,
// which outlives the call; the trailing null is not counted in argc.
Result<int> GtkPlatform::run(PlatformDelegate& delegate, const std::vector<std::string>& args) {
  delegate_ = &delegate;
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
  std::vector<std::string> argv_storage;
  auto proc = kernel_command_line();
  argv_storage.push_back(proc.empty() ? std::string("tamlo-desktop") : proc.front());
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv_storage.size()), argv.data());
  // A remote launch hands its arguments over and ends with the primary's answer (0); only the
  // primary instance requests exit codes. (GApplication cannot be asked afterwards: it no longer
  // counts as registered once run() has returned.)
  return launched_here_ ? exit_code_ : status;
}

// Only the first request counts, so later calls cannot change the exit code; quitting makes
// g_application_run return.
void GtkPlatform::request_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (app_) g_application_quit(G_APPLICATION(app_));
}

// g_idle_add_full queues the task on the default main context from any thread; free_task deletes
// the box after the task runs or if the source is removed first.
void GtkPlatform::post_to_main_thread(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new MainThreadTask{std::move(task)}, free_task);
}

namespace {

// Example: an executable at /opt/app/bin/app gives /opt/app/bin/../ followed by the subdirectory;
// an unreadable link gives a base of ".".
std::string extension_directory() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string dir = exe ? exe : "";
  g_free(exe);
  auto slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "/../" WEBSHELL_WEB_EXTENSION_SUBDIR;
}

// Serves every request on the local scheme. The window id is 0 when there is no view or no record
// for it; with no delegate the request fails. Any error reaches WebKit as G_IO_ERROR_NOT_FOUND
// with the error's text.
void serve_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowId id = view ? self->record_of_view(view) : 0;
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = self->delegate() ? self->delegate()->on_local_request(id, path ? path : "/")
                                   : Result<LocalResponse>(Error("not running"));
  if (!response.ok()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves into a heap vector owned by the GBytes, whose free function deletes it at the
  // last unref, so the bytes outlive this call without a copy.
  auto* body = new std::vector<uint8_t>(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(res, response->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", response->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(res, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, res);
  // Drops only this function's references once the response is handed over.
  g_object_unref(res);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// Built once and cached. content_ is made in the same pass, so create_window() calls this before
// reading content_. The local scheme is registered as secure and CORS-enabled, and each page
// script is injected into all frames at document start.
WebKitWebContext* GtkPlatform::ensure_web_context() {
  if (web_context_) return web_context_;
  // Web data lives in the application id's XDG directories, not WebKit's defaults.
  std::string id = init_.application_id;
  // Example: id com.example.App puts data under the user data directory's com.example.App and the
  // cache under the user cache directory's com.example.App.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference, so this one is released.
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  // The command channel's web-process half; the sandbox must be able to read it.
  std::string extensions = extension_directory();
  webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());
  webkit_web_context_add_path_to_sandbox(web_context_, extensions.c_str(), TRUE);
  webkit_web_context_register_uri_scheme(web_context_, init_.local_scheme.c_str(), serve_local_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, init_.local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, init_.local_scheme.c_str());
  content_ = webkit_user_content_manager_new();
  for (const auto& script : init_.page_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    // The content manager holds the script now, so the local reference is dropped.
    webkit_user_script_unref(user_script);
  }
  return web_context_;
}

GtkPlatform::WindowRecord* GtkPlatform::record(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Linear scan; 0 means no record holds the view.
WindowId GtkPlatform::record_of_view(WebKitWebView* view) const {
  for (const auto& [id, rec] : windows_) {
    if (rec->view == view) return id;
  }
  return 0;
}

// Erasing destroys the record, so any raw pointer to it is invalid afterwards.
void GtkPlatform::forget(WindowId id) { windows_.erase(id); }

namespace {

// id and platform are copied out first because forget() frees rec; the delegate hears of it only
// after the record is gone, so lookups by that id then fail.
void on_destroy(GtkWidget*, gpointer data) {
  auto* rec = static_cast<GtkPlatform::WindowRecord*>(data);
  GtkPlatform* platform = rec->platform;
  WindowId id = rec->id;
  platform->forget(id);  // frees rec
  if (platform->delegate()) platform->delegate()->on_window_destroyed(id);
}

// Caches the latest state flags for is_fullscreen and is_minimized; FALSE lets other handlers see
// the event.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkPlatform::WindowRecord*>(data)->state = event->new_window_state;
  return FALSE;
}

// Claims only "webshell:ipc" messages with a (ssb) body, page URI and main-frame flag; anything
// else returns FALSE. &s borrows the strings from params. The message is referenced until the
// delegate's reply callback sends "webshell:ipc-reply" and unrefs it, so the reply may come later.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* rec = static_cast<GtkPlatform::WindowRecord*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), "webshell:ipc") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssb)")) || !rec->platform->delegate()) return FALSE;
  const char* body = nullptr;
  const char* uri = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get(params, "(&s&sb)", &body, &uri, &main_frame);
  IpcMessage ipc{body, uri, main_frame != FALSE};
  g_object_ref(message);
  rec->platform->delegate()->on_ipc_message(rec->id, std::move(ipc), [message](std::string reply) {
    webkit_user_message_send_reply(message, webkit_user_message_new("webshell:ipc-reply", g_variant_new_string(reply.c_str())));
    g_object_unref(message);
  });
  return TRUE;
}

// Forwards only the committed stage, once per navigation.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* rec = static_cast<GtkPlatform::WindowRecord*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && rec->platform->delegate()) {
    rec->platform->delegate()->on_navigation(rec->id);
  }
}

// Uses the X server's timestamp on X11 and GDK_CURRENT_TIME elsewhere.
guint32 server_time(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

}  // namespace

// Fails until init() has run. Fullscreen and maximise are requested before showing; a window
// configured invisible is shown and then hidden, and focus is requested only for a visible one.
Result<WindowId> GtkPlatform::create_window(const WindowConfig& config) {
  if (!app_) return Error("the window system is not initialised");
  WebKitWebContext* context = ensure_web_context();
  auto rec = std::make_unique<WindowRecord>();
  rec->platform = this;
  rec->id = next_id_++;

  GtkWidget* window = gtk_application_window_new(app_);
  rec->window = GTK_WINDOW(window);
  gtk_window_set_title(rec->window, config.title.c_str());
  gtk_window_set_default_size(rec->window, static_cast<int>(config.size.width), static_cast<int>(config.size.height));
  gtk_window_set_resizable(rec->window, config.resizable);
  gtk_window_set_decorated(rec->window, config.decorations);
  // Hints are set only for the bounds given; the mask tells GTK which hint fields count.
  if (config.min_size || config.max_size) {
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_size) {
      hints.min_width = static_cast<int>(config.min_size->width);
      hints.min_height = static_cast<int>(config.min_size->height);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_size) {
      hints.max_width = static_cast<int>(config.max_size->width);
      hints.max_height = static_cast<int>(config.max_size->height);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(rec->window, nullptr, &hints, GdkWindowHints(mask));
  }
  if (config.center) gtk_window_set_position(rec->window, GTK_WIN_POS_CENTER);
  if (icon_) gtk_window_set_icon(rec->window, icon_);

  // Every view shares the one context and content manager, so page scripts and stored web data are
  // common to all windows.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content_, nullptr));
  rec->view = WEBKIT_WEB_VIEW(view);
  // A box, so that a menu bar can go above the web view at any time.
  rec->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(rec->box, view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(rec->box));

  WindowRecord* raw = rec.get();
  // The map owns the record; the signals below get the raw pointer, valid until forget() erases
  // the entry.
  windows_[raw->id] = std::move(rec);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), raw);

  webkit_web_view_load_uri(raw->view, window_address(config.url, init_.local_scheme).c_str());

  if (config.fullscreen) gtk_window_fullscreen(raw->window);
  if (config.maximized) gtk_window_maximize(raw->window);
  gtk_widget_show_all(window);
  if (!config.visible) gtk_widget_hide(window);
  if (config.visible && config.focus) gtk_window_present_with_time(raw->window, server_time(raw->window));
  return raw->id;
}

// Declares rec in the caller's scope and returns a not-found error for an unknown id, so it fits
// only functions returning Status or Result.
#define WEBSHELL_RECORD_OR_FAIL(id)     \
  WindowRecord* rec = record(id);       \
  if (!rec) return not_found(id)

Status GtkPlatform::show(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  gtk_widget_show(GTK_WIDGET(rec->window));
  return ok();
}

Status GtkPlatform::hide(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  gtk_widget_hide(GTK_WIDGET(rec->window));
  return ok();
}

Status GtkPlatform::minimize(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  gtk_window_iconify(rec->window);
  return ok();
}

Status GtkPlatform::unminimize(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  gtk_window_deiconify(rec->window);
  return ok();
}

Status GtkPlatform::maximize(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  gtk_window_maximize(rec->window);
  return ok();
}

Status GtkPlatform::unmaximize(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  gtk_window_unmaximize(rec->window);
  return ok();
}

Status GtkPlatform::focus(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  // A real timestamp lets the window manager's focus-stealing rules see a user-initiated request.
  gtk_window_present_with_time(rec->window, server_time(rec->window));
  // Keyboard focus goes to the web view itself.
  gtk_widget_grab_focus(GTK_WIDGET(rec->view));
  return ok();
}

// The record stays until the destroy signal reaches on_destroy.
Status GtkPlatform::close(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  gtk_window_close(rec->window);
  return ok();
}

Status GtkPlatform::set_fullscreen(WindowId id, bool on) {
  WEBSHELL_RECORD_OR_FAIL(id);
  if (on) {
    gtk_window_fullscreen(rec->window);
  } else {
    gtk_window_unfullscreen(rec->window);
  }
  return ok();
}

Status GtkPlatform::set_title(WindowId id, const std::string& title) {
  WEBSHELL_RECORD_OR_FAIL(id);
  gtk_window_set_title(rec->window, title.c_str());
  return ok();
}

Status GtkPlatform::evaluate_script(WindowId id, const std::string& script) {
  WEBSHELL_RECORD_OR_FAIL(id);
  // No cancellable or callback, so the result and any script error are dropped.
  webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return ok();
}

Result<bool> GtkPlatform::is_visible(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(rec->window)));
}

// Reads the flags cached by on_window_state, so a change GDK has not reported yet does not show.
Result<bool> GtkPlatform::is_fullscreen(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  return (rec->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkPlatform::is_minimized(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  return (rec->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Asks GTK directly instead of the cached state.
Result<bool> GtkPlatform::is_maximized(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  return static_cast<bool>(gtk_window_is_maximized(rec->window));
}

Result<bool> GtkPlatform::is_focused(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  return static_cast<bool>(gtk_window_is_active(rec->window));
}

Result<std::string> GtkPlatform::title(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  // A window without a title yields an empty string.
  const char* t = gtk_window_get_title(rec->window);
  return std::string(t ? t : "");
}

// Sizes from GTK are in logical pixels; scale_factor() gives the multiplier to device pixels.
Result<Size> GtkPlatform::inner_size(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  int w = 0, h = 0;
  gtk_window_get_size(rec->window, &w, &h);
  return Size{static_cast<double>(w), static_cast<double>(h)};
}

Result<double> GtkPlatform::scale_factor(WindowId id) {
  WEBSHELL_RECORD_OR_FAIL(id);
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(rec->window)));
}

}  // namespace webshell::gtk

namespace webshell::gtk {

// Gets the session bus synchronously and sends Notify with replaces_id 0, no icon, no actions and
// timeout -1, the server's default; NO_AUTO_START keeps the call from starting a notification
// service.
void GtkPlatform::post_notification(const NotificationRequest& request) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;  // no session bus: nothing can show it, and nobody waits for a result
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(request.app_id.c_str()));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  GVariant* params = g_variant_new("(susssasa{sv}i)", request.app_name.c_str(), 0u, "", request.title.c_str(),
                                   request.body.c_str(), nullptr, &hints, -1);
  // Fire and forget: the reply (the notification's id) is of no use to anyone here.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

namespace {
// Destroys the dialog on any response, then runs the callback if it is non-empty and deletes the
// heap copy made when connecting.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  auto* done = static_cast<std::function<void()>*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (*done) (*done)();
  delete done;
}
}  // namespace

// An unknown id gives a dialog with no parent. The call returns at once; done runs from the
// response handler, and its heap copy exists because the signal carries only a raw pointer.
void GtkPlatform::show_message(WindowId id, const std::string& title, const std::string& message, MessageKind kind,
                               std::function<void()> done) {
  WindowRecord* rec = record(id);
  GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  // "%s" keeps percent signs in the message from being read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(rec ? rec->window : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new std::function<void()>(std::move(done)));
  gtk_widget_show_all(dialog);
}

}  // namespace webshell::gtk

namespace webshell {

// The default backend of this build: the application's Builder::run() lands here.
Result<int> Builder::run(Context context) {
  // Hands the user arguments, program path removed, and a new GtkPlatform to run_shell.
  auto args = gtk::launch_arguments();
  return run_shell(std::move(*this), std::move(context), std::make_unique<gtk::GtkPlatform>(), args);
}

}  // namespace webshell
