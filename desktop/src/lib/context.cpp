/*
 * Builds the application context from JSON and other constants compiled into the program.
 * create_context parses the configuration, copies its fields into AppConfig (windows through
 * window_from_json), checks the version and every window URL, then attaches the icon, the local
 * assets and the grant parsed from the capabilities. Any failure throws: expect wraps failed
 * results as runtime_error, and missing keys or malformed JSON throw from the parser.
 * main_window_config and web_origin read no JSON.
 */
#include "context.hpp"

#include <cstdint>
#include <stdexcept>

#include "core/acl.hpp"
#include "core/semver.hpp"
#include "core/url.hpp"
#include "webshell/asset_table.hpp"

// The icon is a fixed 4096-byte RGBA buffer, given with its width and height; the span built in
// create_context covers the whole buffer.
extern const std::uint8_t tamlo_icon_rgba[4096];
extern const std::uint32_t tamlo_icon_rgba_width;
extern const std::uint32_t tamlo_icon_rgba_height;

namespace tamlo::generated {
extern const std::string_view kConfigJson;
extern const std::string_view kCapabilitiesJson;
extern const std::string_view kWebOrigin;
extern const std::string_view kAllowedInsecureOrigin;
}  // namespace tamlo::generated

namespace tamlo {

using webshell::json;

namespace {

// Throwing is how creation reports failure; run_with's creation thread catches it and prints
// what().
[[noreturn]] void creation_failed(const std::string& what) { throw std::runtime_error(what); }

// Unwraps a successful result; otherwise throws "what: message".
template <class T>
T expect(webshell::Result<T> result, const std::string& what) {
  if (!result.ok()) creation_failed(what + ": " + result.error().message);
  return std::move(result).value();
}

// Each missing key takes its default, e.g. {"width":1024} gives a 1024x600 window labelled "main"
// at "/".
webshell::WindowConfig window_from_json(const json& w) {
  webshell::WindowConfig config;
  config.label = w.value("label", "main");
  config.url = w.value("url", "/");
  config.title = w.value("title", "");
  config.size = {w.value("width", 800.0), w.value("height", 600.0)};
  // Set when either key is present; the absent one is 0, so only "minWidth":500 gives {500, 0}.
  if (w.contains("minWidth") || w.contains("minHeight")) {
    config.min_size = webshell::Size{w.value("minWidth", 0.0), w.value("minHeight", 0.0)};
  }
  if (w.contains("maxWidth") || w.contains("maxHeight")) {
    config.max_size = webshell::Size{w.value("maxWidth", 0.0), w.value("maxHeight", 0.0)};
  }
  config.center = w.value("center", false);
  config.create = w.value("create", true);
  config.visible = w.value("visible", true);
  config.focus = w.value("focus", true);
  config.resizable = w.value("resizable", true);
  config.decorations = w.value("decorations", true);
  config.fullscreen = w.value("fullscreen", false);
  config.maximized = w.value("maximized", false);
  config.window_effects = w.value("windowEffects", json());
  return config;
}

}  // namespace

// Built once, on the first call, and returned by reference for the rest of the program.
const std::string& web_origin() {
  static const std::string origin(generated::kWebOrigin);
  return origin;
}

// Fixed values, independent of the JSON windows: the URL is the web origin plus "/app".
webshell::WindowConfig main_window_config() {
  webshell::WindowConfig config;
  config.label = "main";
  config.url = web_origin() + "/app";
  config.title = "Tamlo";
  config.size = {1400, 900};
  config.min_size = webshell::Size{1024, 720};
  return config;
}

webshell::Context create_context() {
  const json doc = json::parse(generated::kConfigJson);  // throws on a broken build
  webshell::Context context;
  webshell::AppConfig& config = context.config;
  // at() throws when the key is absent, and get() throws when the value has another type.
  config.product_name = doc.at("productName").get<std::string>();
  config.version = doc.at("version").get<std::string>();
  config.identifier = doc.at("identifier").get<std::string>();
  (void)expect(webshell::Version::parse(config.version), "invalid version `" + config.version + "`");

  const json& app = doc.at("app");
  // A single bad window URL throws, so the whole context is discarded, not just that window.
  for (const auto& w : app.at("windows")) {
    auto window = window_from_json(w);
    // The window's address is an external URL; it must parse like any other.
    (void)expect(webshell::Url::parse(window.url), "invalid window URL `" + window.url + "`");
    config.windows.push_back(std::move(window));
  }
  const json& security = app.at("security");
  config.security.csp = security.value("csp", "");
  config.security.disable_csp_modification = security.value("dangerousDisableAssetCspModification", false);
  config.security.freeze_prototype = security.value("freezePrototype", false);
  // These two flags are read from "app", not from "security".
  config.security.global_script_object = app.value("withGlobalScriptObject", false);
  config.security.private_window_interfaces = app.value("privateWindowInterfaces", false);
  // Without a "trayIcon" key, tray_icon keeps its default.
  if (auto tray = app.find("trayIcon"); tray != app.end()) {
    webshell::TrayIconConfig t;
    t.id = tray->value("id", "main");
    t.icon_as_template = tray->value("iconAsTemplate", false);
    config.tray_icon = t;
  }
  for (const auto& icon : doc.at("bundle").at("icon")) config.bundle_icons.push_back(icon.get<std::string>());
  for (const auto& [name, value] : doc.at("plugins").items()) config.facility_settings[name] = value;
  config.allowed_insecure_origin = std::string(generated::kAllowedInsecureOrigin);

  context.default_icon = {tamlo_icon_rgba_width, tamlo_icon_rgba_height,
                          std::span<const std::uint8_t>(tamlo_icon_rgba, sizeof tamlo_icon_rgba)};
  // Only the address is stored, so the asset table must outlive the context.
  context.assets = &tamlo_local_assets();
  auto grant = expect(webshell::grant_from_capabilities(json::parse(generated::kCapabilitiesJson)), "invalid grant");
  // Shared and const: copies of the context all refer to one grant.
  context.grant = std::make_shared<const webshell::Grant>(std::move(grant));
  return context;
}

}  // namespace tamlo
