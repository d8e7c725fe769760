#pragma once
// The end-to-end harness: a private desktop (Xvfb, a session bus, openbox, temporary XDG
// directories), the test web server that serves /app and collects the page's reports, and the real
// application started as a child process. Everything started here is stopped here, by its id.

// gtest first: Xlib defines macros (None, Bool, Status) that would break its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <array>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"

namespace e2e {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string make_temp_dir(const std::string& prefix);

class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& output_prefix);
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  pid_t pid() const { return pid_; }
  // Exit status (or 128 + signal) once ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void stop();  // SIGTERM, then SIGKILL; waits
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_;
};

// The items of a window property of 32-bit format (atoms, windows, cardinals), at most `max_items`;
// none when the property is missing or of another type.
std::vector<unsigned long> property_items(Display* x, ::Window w, const char* name, Atom type,
                                          long max_items);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class Desktop {
 public:
  struct Options {
    bool window_manager = true;
    int width = 1920, height = 1080;
  };
  Desktop() : Desktop(Options{}) {}
  explicit Desktop(Options options);
  ~Desktop();

  const std::string& display() const { return display_; }
  const std::string& home() const { return home_; }
  const std::string& bus_address() const { return bus_address_; }
  // A fake default browser for http(s), mailto and tel, registered with xdg-mime in this
  // desktop's XDG directories: it waits `delay`, then appends each argument it gets to the file
  // it returns.
  std::string install_fake_browser(std::chrono::milliseconds delay);
  // Registers the application's desktop entry (the packaged one, with Exec pointing at `program`) in
  // this desktop's XDG data directory as the handler of tamlo: links, as installing it would.
  void register_url_scheme(const std::string& program);
  std::map<std::string, std::string> env() const;
  Process spawn(const std::vector<std::string>& argv, std::map<std::string, std::string> extra_env = {},
                const std::string& name = "proc");

  Display* x() { return x_; }
  int screen_width() const { return options_.width; }
  int screen_height() const { return options_.height; }
  // The mapped top-level client window of `pid` titled `title`.
  std::optional<::Window> wait_for_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
  Geometry client_geometry(::Window w);
  // Left, right, top, bottom decoration sizes set by the window manager.
  std::array<long, 4> frame_extents(::Window w);
  bool is_viewable(::Window w);
  std::optional<std::pair<int, int>> min_size_hint(::Window w);
  void request_resize(::Window w, int width, int height);
  void request_close(::Window w);  // WM_DELETE_WINDOW, as the close button does
  ::Window active_window();
  void screenshot(const std::string& path);

 private:
  Options options_;
  std::string dir_, home_, display_;
  std::string bus_address_;
  Process xvfb_, bus_, wm_;
  Display* x_ = nullptr;
};

// The test web server at the compiled-in test origin. /app serves the test page, which loads the
// script the test sets and reports JSON objects to /report.
class TestServer {
 public:
  TestServer();
  void set_page_script(std::string script);
  void route(const std::string& path, std::function<webshell::testing::HttpResponse(const webshell::testing::HttpRequest&)> h);
  // Waits for a report for which `match` holds; returns it.
  std::optional<json> wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout = 20s);
  std::optional<json> wait_for_type(const std::string& type, std::chrono::milliseconds timeout = 20s);
  std::vector<json> reports();
  std::string origin() const;

 private:
  webshell::testing::HttpResponse handle(const webshell::testing::HttpRequest& req);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> reports_;
  std::string page_script_;
  std::map<std::string, std::function<webshell::testing::HttpResponse(const webshell::testing::HttpRequest&)>> routes_;
  std::unique_ptr<webshell::testing::HttpServer> http_;
};

// The application under test, started in a desktop.
class App {
 public:
  App(Desktop& desktop, std::vector<std::string> args = {}, std::map<std::string, std::string> env = {});
  // Another build of the application (a test-only program made from the same sources).
  App(Desktop& desktop, const std::string& program, std::vector<std::string> args,
      std::map<std::string, std::string> env = {});
  Process& process() { return process_; }
  ::Window main_window(std::chrono::milliseconds timeout = 30s);

 private:
  Desktop& desktop_;
  Process process_;
};

// Base fixture: a desktop and a server per test, a screenshot when the test failed (taken before
// the application is stopped).
class E2ETest : public ::testing::Test {
 protected:
  void TearDown() override;
  App& launch(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {});
  App& launch_program(const std::string& program, std::vector<std::string> args = {},
                      std::map<std::string, std::string> env = {});
  std::unique_ptr<Desktop> desktop_ = std::make_unique<Desktop>();
  TestServer server_;
  std::vector<std::unique_ptr<App>> apps_;
};

}  // namespace e2e
