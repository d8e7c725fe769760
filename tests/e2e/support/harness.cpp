/*
 * Builds the private test world and runs children inside it. Desktop starts Xvfb, a session
 * dbus-daemon and optionally openbox under one temporary directory, then launches further children
 * through spawn with an environment that points the display, bus and XDG variables into that
 * directory. Process wraps posix_spawn, sends output to per-process files, and stops a child by
 * signalling its whole process group. TestServer serves the test page, stores the JSON objects the
 * page POSTs, and wakes wait_for through a condition variable it shares with handle. App starts
 * the application in a Desktop and finds its window through Xlib property queries. E2ETest keeps
 * the Apps so that TearDown can take a screenshot and print their stderr before stopping them.
 */
#include "support/harness.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

// Xlib hands 32-bit property items (atoms, windows, cardinals) out as longs, and 8-bit ones as bytes.
std::vector<unsigned long> property_items(Display* x, ::Window w, const char* name, Atom type,
                                          long max_items) {
  Atom actual;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // Reads at most max_items 32-bit units from offset 0 without deleting the property. A property
  // whose type differs from `type`, or whose format is not 32, yields an empty vector.
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, max_items, False, type, &actual,
                         &format, &n, &after, &data) == Success &&
      data && format == 32) {
    // With format 32, Xlib stores each item in a long, so the buffer is read as unsigned longs
    // rather than as 32-bit values.
    const auto* values = reinterpret_cast<unsigned long*>(data);
    items.assign(values, values + n);
  }
  // The buffer is freed even when the format check failed, since Xlib may still have allocated it.
  if (data) XFree(data);
  return items;
}

namespace {

// Reads up to 1024 32-bit units (4096 bytes) of an 8-bit property of the named type. The length
// comes from n, so the data need not be null-terminated, and anything longer is cut off.
std::string property_text(Display* x, ::Window w, const char* name, const char* type) {
  Atom actual;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1024, False,
                         XInternAtom(x, type, False), &actual, &format, &n, &after, &data) == Success &&
      data && format == 8) {
    text.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  return text;
}

}  // namespace

namespace fs = std::filesystem;
using webshell::testing::HttpRequest;
using webshell::testing::HttpResponse;

std::string make_temp_dir(const std::string& prefix) {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern becomes the created directory's
  // path, for example the temp directory plus tamlo-e2e-ab12Cd.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

namespace {

// Returns the whole file. A file that cannot be opened gives an empty string, because the stream
// simply yields nothing.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks only in these three directories, in this order, and requires an executable file. PATH is
// not consulted.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  throw std::runtime_error("program not found: " + name);
}

}  // namespace

// ---- Process ------------------------------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& output_prefix)
    : out_path_(output_prefix + ".out"), err_path_(output_prefix + ".err") {
  // The strings stay alive in these vectors until posix_spawn returns, because envp and args point
  // into their buffers. Only the given env reaches the child, not the test's own environment.
  std::vector<std::string> env_storage;
  for (const auto& [k, v] : env) env_storage.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage = argv;
  for (auto& a : argv_storage) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin reads /dev/null. Stdout and stderr go to <prefix>.out and <prefix>.err, truncated at
  // each start; stdout_text and stderr_text read these files back.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that stopping it also stops what it started (WebKit's processes).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its process-group id, which is why stop can signal -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  // args[0] must be a full path, because posix_spawn, unlike posix_spawnp, does not search PATH.
  int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

// The members start at their defaults (pid -1, no status), so the stop inside the assignment does
// nothing here.
Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // A child that this object still owns is stopped before it is replaced.
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    out_path_ = std::move(other.out_path_);
    err_path_ = std::move(other.err_path_);
    // Clearing the source pid keeps the moved-from object's destructor from stopping the child.
    other.pid_ = -1;
  }
  return *this;
}

Process::~Process() { stop(); }

// Polls waitpid every 20 ms until the deadline; a zero timeout checks once. The result is cached
// in status_, so later calls return it without reaping again. For example, a child killed by
// SIGTERM (signal 15) gives 143.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  // Default-constructed and moved-from objects have no child, so they report no status.
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Reaps the child if it has already ended, so true means it had not exited at the moment of the
// check.
bool Process::running() { return pid_ > 0 && !wait(0ms); }

void Process::stop() {
  if (pid_ <= 0 || status_) return;
  // SIGTERM goes to the whole group first. If the process has not exited after 3 s, SIGKILL
  // follows, with up to 5 s more of waiting.
  if (!wait(0ms)) {
    ::kill(-pid_, SIGTERM);
    if (!wait(3s)) {
      ::kill(-pid_, SIGKILL);
      (void)wait(5s);
    }
  }
  // Whatever the process group left behind (WebKit's helpers) goes with it.
  ::kill(-pid_, SIGKILL);
}

// Each call rereads the file, so the text grows while the child runs.
std::string Process::stdout_text() const { return slurp(out_path_); }
std::string Process::stderr_text() const { return slurp(err_path_); }

// ---- Desktop ------------------------------------------------------------------------------------

Desktop::Desktop(Options options) : options_(options) {
  // Everything lives under one temporary directory: home, the runtime directory, the bus socket
  // and each child's output files. The destructor removes it all.
  dir_ = make_temp_dir("tamlo-e2e");
  home_ = dir_ + "/home";
  for (const char* sub : {"/home", "/home/.local/share", "/home/.cache", "/home/.config", "/runtime"}) {
    fs::create_directories(dir_ + sub);
  }
  // The runtime directory gets owner-only mode 0700, as XDG_RUNTIME_DIR users expect.
  fs::permissions(dir_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);

  // Xvfb picks a free display and writes its number to the pipe.
  int fds[2];
  // The write end is passed to Xvfb by number through -displayfd, so it must be inherited; pipe()
  // creates it without close-on-exec.
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  xvfb_ = Process({find_program("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                   std::to_string(options.width) + "x" + std::to_string(options.height) + "x24", "-nolisten", "tcp"},
                  {{"PATH", "/usr/bin:/bin"}}, dir_ + "/xvfb");
  // The harness closes its own copy of the write end, so read sees end-of-file if Xvfb exits
  // without writing a number.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // An empty number means Xvfb closed the pipe without reporting a display, usually because it
  // failed to start.
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + xvfb_.stderr_text());
  display_ = ":" + number;

  std::string bus_socket = dir_ + "/bus";
  // The session bus listens on a socket inside the temporary directory. Children reach it through
  // DBUS_SESSION_BUS_ADDRESS in env().
  bus_address_ = "unix:path=" + bus_socket;
  bus_ = Process({find_program("dbus-daemon"), "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
                 {{"PATH", "/usr/bin:/bin"}}, dir_ + "/bus");
  // Waits up to 250 × 20 ms = 5 s for the socket file to appear, and carries on without error if
  // it does not.
  for (int i = 0; i < 250 && !fs::exists(bus_socket); ++i) std::this_thread::sleep_for(20ms);

  // Windows come and go while the tests walk the tree; Xlib's default handler would end the test
  // program on the first BadWindow.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The harness's own X connection, used by every window query below.
  x_ = XOpenDisplay(display_.c_str());
  if (!x_) throw std::runtime_error("cannot open " + display_);

  if (options.window_manager) {
    // Openbox is started through spawn, so it gets this desktop's DISPLAY and bus; --sm-disable
    // keeps it away from any session manager.
    wm_ = spawn({find_program("openbox"), "--sm-disable"}, {}, "openbox");
    // Polls for up to 5 s until the root window has _NET_SUPPORTING_WM_CHECK, which an EWMH window
    // manager sets once it manages the screen. If it never appears, the constructor still returns.
    for (int i = 0; i < 250; ++i) {
      if (!property_items(x_, DefaultRootWindow(x_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1)
               .empty()) {
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
}

std::string Desktop::install_fake_browser(std::chrono::milliseconds delay) {
  std::string apps = home_ + "/.local/share/applications";
  fs::create_directories(apps);
  std::string log = dir_ + "/browser.log";
  std::string script = dir_ + "/fake-browser";
  {
    std::ofstream s(script);
    // The script sleeps the delay in seconds (for example, 1500 ms becomes sleep 1.5), then
    // appends each argument on its own line to the single-quoted log path.
    s << "#!/bin/sh\nsleep " << delay.count() / 1000.0 << "\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log
      << "'; done\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  {
    std::ofstream d(apps + "/fake-browser.desktop");
    // Exec ends in %u, so the opener passes the URL as a single argument.
    d << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
  }
  for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/tel"}) {
    // xdg-mime runs with this desktop's env, so it changes the defaults under this desktop's home.
    // Each call may take up to 20 s, and its exit status is ignored.
    auto p = spawn({find_program("xdg-mime"), "default", "fake-browser.desktop", type}, {}, "xdg-mime");
    (void)p.wait(20s);
  }
  return log;
}

namespace {

// A program path as a desktop entry's Exec argument. xdg-open splits the Exec line at spaces and
// does not undo quoting, so only a path that needs no quoting will do.
std::string exec_argument(const std::string& path) {
  // Accepts only letters, digits and the characters / . _ + -, so a path such as /tmp/a b is
  // rejected because of its space.
  for (char c : path) {
    bool plain = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._+-", c) != nullptr;
    if (!plain) {
      throw std::runtime_error("the program path would need quoting in a desktop entry: " + path);
    }
  }
  return path;
}

}  // namespace

void Desktop::register_url_scheme(const std::string& program) {
  std::string apps = home_ + "/.local/share/applications";
  fs::create_directories(apps);
  // Reads the packaged entry from the source tree. Every Exec= line, in any group, gets the same
  // replacement, and all other lines are copied unchanged.
  std::istringstream packaged(
      slurp(std::string(TAMLO_SOURCE_DIR) + "/desktop/packaging/linux/com.tamlo.app.desktop"));
  std::ostringstream entry;
  bool exec_replaced = false;
  for (std::string line; std::getline(packaged, line);) {
    if (line.starts_with("Exec=")) {
      line = "Exec=" + exec_argument(program) + " %u";
      exec_replaced = true;
    }
    entry << line << "\n";
  }
  // Rejected before anything is written, since an entry without Exec could never start the
  // program.
  if (!exec_replaced) throw std::runtime_error("the packaged desktop entry has no Exec line");
  {
    std::ofstream out(apps + "/com.tamlo.app.desktop");
    out << entry.str();
  }
  // Rebuilds the MIME cache of the directory. Unlike in install_fake_browser, both steps must exit
  // with 0 within 20 s or the call throws; a timeout compares unequal to 0 and fails too.
  auto cache = spawn({find_program("update-desktop-database"), apps}, {}, "update-desktop-database");
  if (cache.wait(20s) != 0) {
    throw std::runtime_error("update-desktop-database failed: " + cache.stderr_text());
  }
  auto mime = spawn({find_program("xdg-mime"), "default", "com.tamlo.app.desktop",
                     "x-scheme-handler/tamlo"},
                    {}, "xdg-mime");
  if (mime.wait(20s) != 0) throw std::runtime_error("xdg-mime failed: " + mime.stderr_text());
}

// The X connection is closed first, then the children stop in reverse order of start: openbox, the
// bus, then Xvfb. remove_all takes an error_code, so a failed removal does not throw from the
// destructor.
Desktop::~Desktop() {
  if (x_) XCloseDisplay(x_);
  wm_.stop();
  bus_.stop();
  xvfb_.stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The children's complete environment; nothing is inherited from the test process. GDK_BACKEND=x11
// keeps GTK on the Xvfb display, and NO_AT_BRIDGE=1 keeps it from looking for the accessibility
// bus.
std::map<std::string, std::string> Desktop::env() const {
  return {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"DISPLAY", display_},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"HOME", home_},
      {"XDG_DATA_HOME", home_ + "/.local/share"},
      {"XDG_CACHE_HOME", home_ + "/.cache"},
      {"XDG_CONFIG_HOME", home_ + "/.config"},
      {"XDG_RUNTIME_DIR", dir_ + "/runtime"},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"LANG", "C.UTF-8"},
  };
}

Process Desktop::spawn(const std::vector<std::string>& argv, std::map<std::string, std::string> extra_env,
                       const std::string& name) {
  auto env = this->env();
  for (auto& [k, v] : extra_env) {
    // An empty value removes the variable, so {"GDK_BACKEND", ""} unsets it; any other value adds
    // or replaces it.
    if (v.empty()) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  // The counter is shared by all desktops and never reset, so output files never collide. For
  // example, if the third spawn overall is named xdg-mime, it writes <dir>/xdg-mime-3.out.
  static int counter = 0;
  return Process(argv, env, dir_ + "/" + name + "-" + std::to_string(++counter));
}

namespace {

// Only a CARDINAL property with exactly one item counts; a missing or differently typed property
// gives nullopt.
std::optional<unsigned long> cardinal(Display* x, ::Window w, const char* name) {
  auto items = property_items(x, w, name, XA_CARDINAL, 1);
  if (items.size() != 1) return std::nullopt;
  return items[0];
}

std::string window_name(Display* x, ::Window w) {
  return property_text(x, w, "_NET_WM_NAME", "UTF8_STRING");
}

// Depth-first: each child is pushed before its own descendants, so the list holds every window
// below w, not just the top-level ones. A window destroyed during the walk makes XQueryTree fail,
// and its subtree is skipped.
void collect(Display* x, ::Window w, std::vector<::Window>& out) {
  ::Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(children[i]);
    collect(x, children[i], out);
  }
  if (children) XFree(children);
}

}  // namespace

std::optional<::Window> Desktop::wait_for_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Runs at least one full scan even with a zero timeout, and rewalks the whole tree every 50 ms.
  do {
    std::vector<::Window> all;
    collect(x_, DefaultRootWindow(x_), all);
    for (::Window w : all) {
      auto wpid = cardinal(x_, w, "_NET_WM_PID");
      // A window must match the pid in _NET_WM_PID, then the exact _NET_WM_NAME, then be viewable.
      // The first window in tree order that passes all three is returned.
      if (!wpid || static_cast<pid_t>(*wpid) != pid) continue;
      if (window_name(x_, w) != title) continue;
      if (!is_viewable(w)) continue;
      return w;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// The position is the window's origin translated to root coordinates, so under a reparenting
// manager it is the client area inside the frame. If the window is gone, the zeroed attributes
// give width and height 0.
Geometry Desktop::client_geometry(::Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(x_, w, &a);
  int rx = 0, ry = 0;
  ::Window child;
  XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &rx, &ry, &child);
  return {rx, ry, a.width, a.height};
}

std::array<long, 4> Desktop::frame_extents(::Window w) {
  // Anything other than exactly four items, as when no window manager runs, counts as no
  // decoration.
  auto v = property_items(x_, w, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (v.size() != 4) return {0, 0, 0, 0};
  return {static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]),
          static_cast<long>(v[3])};
}

// IsViewable requires the window and all its ancestors to be mapped. A destroyed window fails the
// query and counts as not viewable.
bool Desktop::is_viewable(::Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x_, w, &a)) return false;
  return a.map_state == IsViewable;
}

std::optional<std::pair<int, int>> Desktop::min_size_hint(::Window w) {
  XSizeHints hints{};
  long supplied = 0;
  // Returns a value only when WM_NORMAL_HINTS exists and has PMinSize set.
  if (!XGetWMNormalHints(x_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return std::make_pair(hints.min_width, hints.min_height);
}

void Desktop::request_resize(::Window w, int width, int height) {
  // A window manager that redirects configure requests decides the final size. XSync flushes the
  // request and waits until the server has handled it.
  XResizeWindow(x_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(x_, False);
}

void Desktop::request_close(::Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  // l[0] names the protocol and l[1] carries the timestamp, as the WM_PROTOCOLS convention lays
  // out. An empty event mask delivers the event to the client that created the window.
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_, w, False, NoEventMask, &ev);
  XSync(x_, False);
}

::Window Desktop::active_window() {
  // Returns 0 when the manager has not set _NET_ACTIVE_WINDOW.
  auto items = property_items(x_, DefaultRootWindow(x_), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  return items.size() == 1 ? items[0] : 0;
}

void Desktop::screenshot(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  // Uses ImageMagick's import to capture the whole root window. Failures and timeouts are not
  // reported.
  auto p = spawn({find_program("import"), "-window", "root", path}, {}, "import");
  (void)p.wait(20s);
}

// ---- TestServer ---------------------------------------------------------------------------------

namespace {

int origin_port() {
  std::string origin = TAMLO_TEST_ORIGIN;
  return std::stoi(origin.substr(origin.rfind(':') + 1));
}

// On load, the page reports {type: 'loaded', href}. It also exposes window.report, through which
// the script from /app/test.js can POST any object to /report.
constexpr const char* kTestPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tamlo test page</title>
<style>html,body{margin:0;height:100%;background:#1e3a8a;color:#fff;font:32px sans-serif}</style></head>
<body><p id="status">Tamlo test page</p>
<script>
window.report = function (obj) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(obj)});
};
window.addEventListener('load', function () { report({type: 'loaded', href: location.href}); });
</script>
<script src="/app/test.js"></script>
</body></html>)html";

}  // namespace

TestServer::TestServer() {
  // The handler captures this. http_ is declared last, so it is created after, and destroyed
  // before, the state that handle uses.
  http_ = std::make_unique<webshell::testing::HttpServer>([this](const HttpRequest& r) { return handle(r); },
                                                          origin_port());
}

std::string TestServer::origin() const { return TAMLO_TEST_ORIGIN; }

void TestServer::set_page_script(std::string script) {
  std::lock_guard lock(mutex_);
  page_script_ = std::move(script);
}

void TestServer::route(const std::string& path, std::function<HttpResponse(const HttpRequest&)> h) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(h);
}

HttpResponse TestServer::handle(const HttpRequest& req) {
  // Parsing runs with exceptions off, so a malformed body is stored as a discarded value instead
  // of failing the request.
  if (req.path == "/report" && req.method == "POST") {
    json doc = json::parse(req.body, nullptr, false);
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(doc);
    }
    changed_.notify_all();
    return HttpResponse::text("ok");
  }
  // Custom routes are checked before the built-in paths, so a test can override /app or
  // /app/test.js. A route handler runs with mutex_ held, so it must not call route,
  // set_page_script, reports or wait_for.
  std::lock_guard lock(mutex_);
  if (auto it = routes_.find(req.path); it != routes_.end()) return it->second(req);
  if (req.path == "/app" || req.path == "/app/") return HttpResponse::text(kTestPage, "text/html; charset=utf-8");
  // A script that was never set is served as an empty file.
  if (req.path == "/app/test.js") return HttpResponse::text(page_script_, "text/javascript");
  return HttpResponse::not_found();
}

std::optional<json> TestServer::wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<json> found;
  // The predicate scans all reports from the start, so a report that arrived before the call also
  // matches, and the earliest match wins. It is rechecked on each notify until the timeout.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& r : reports_) {
      if (match(r)) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<json> TestServer::wait_for_type(const std::string& type, std::chrono::milliseconds timeout) {
  // Matches only JSON objects whose "type" equals `type`; value() supplies "" when the key is
  // missing.
  return wait_for([&](const json& r) { return r.is_object() && r.value("type", "") == type; }, timeout);
}

std::vector<json> TestServer::reports() {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it without holding the lock.
  return reports_;
}

// ---- App ----------------------------------------------------------------------------------------

App::App(Desktop& desktop, std::vector<std::string> args, std::map<std::string, std::string> env)
    : App(desktop, TAMLO_APP_BINARY, std::move(args), std::move(env)) {}

App::App(Desktop& desktop, const std::string& program, std::vector<std::string> args,
         std::map<std::string, std::string> env)
    : desktop_(desktop) {
  // The program path becomes argv[0], ahead of args. env entries override the desktop's as in
  // spawn, where an empty value removes a variable.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Move-assigns into the default Process member, whose stop does nothing because it has no child.
  process_ = desktop.spawn(argv, std::move(env), "tamlo");
}

::Window App::main_window(std::chrono::milliseconds timeout) {
  // The window must belong to this process's pid, be titled exactly Tamlo and be viewable. On
  // timeout this throws, including the application's stderr so far.
  auto w = desktop_.wait_for_window(process_.pid(), "Tamlo", timeout);
  if (!w) throw std::runtime_error("the main window did not appear; stderr: " + process_.stderr_text());
  return *w;
}

// ---- fixture ------------------------------------------------------------------------------------

App& E2ETest::launch(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // Apps are held by unique_ptr, so the references handed out stay valid as the vector grows.
  apps_.push_back(std::make_unique<App>(*desktop_, std::move(args), std::move(env)));
  return *apps_.back();
}

App& E2ETest::launch_program(const std::string& program, std::vector<std::string> args,
                             std::map<std::string, std::string> env) {
  apps_.push_back(std::make_unique<App>(*desktop_, program, std::move(args), std::move(env)));
  return *apps_.back();
}

void E2ETest::TearDown() {
  // The screenshot is taken while the applications still run, because clearing apps_ stops their
  // processes through ~Process.
  if (HasFailure() && desktop_) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Names the file after suite and test, for example <artifacts>/TraySuite.Quits.png.
    std::string path = std::string(TAMLO_E2E_ARTIFACTS) + "/" + info->test_suite_name() + "." + info->name() + ".png";
    desktop_->screenshot(path);
    std::fprintf(stderr, "screenshot of the failed test: %s\n", path.c_str());
    for (auto& app : apps_) std::fprintf(stderr, "application stderr:\n%s\n", app->process().stderr_text().c_str());
  }
  // Stops every application before the fixture's server and desktop are destroyed.
  apps_.clear();
}

}  // namespace e2e
