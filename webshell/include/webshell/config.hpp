#pragma once
// The application context: everything the shell needs that is fixed when the program is built.
// The application hands one to the shell when it runs; the shell reads it once and never changes it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace webshell {

using json = nlohmann::json;

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// What a web-view window is made from: the configuration's window entries, and the window builder.
struct WindowConfig {
  std::string label = "main";
  // An absolute URL (http, https, ...) is loaded as an external page; anything else is a path on
  // the shell's local origin.
  std::string url = "/";
  std::string title = "";
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool center = false;
  bool create = true;  // created by the shell at launch
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  // Platform background effects behind the web view; kept as data, applied where the platform has them.
  json window_effects;
};

struct SecurityConfig {
  std::string csp;                          // policy for local pages
  bool disable_csp_modification = false;    // nonces and hashes are added unless this is set
  bool freeze_prototype = false;
  bool global_script_object = false;        // no facility API object is injected into pages
  bool private_window_interfaces = false;
};

// 32x32 (or any size) raw RGBA, rows from the top.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;  // points into compiled-in data
};

struct TrayIconConfig {
  std::string id = "main";
  bool icon_as_template = false;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
};

struct AppConfig {
  std::string product_name;
  std::string version;  // parsed as a semantic version when the context is created
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<TrayIconConfig> tray_icon;
  std::vector<std::string> bundle_icons;
  // Settings of each facility, by registration name; a facility without an entry gets null.
  std::map<std::string, json> facility_settings;
  // A plain-http loopback origin (scheme, host, port) that development and test builds allow for
  // the window and the update endpoints; empty in release builds.
  std::string allowed_insecure_origin;
};

}  // namespace webshell
