#pragma once
// The facilities an application can register with the builder, and the states they manage.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webshell/app.hpp"

namespace webshell::facilities {

// Process and opener ("shell"): opens links with the system's default handler.
std::unique_ptr<Facility> shell();
// Native message and file dialogs ("dialog").
std::unique_ptr<Facility> dialog();
// Native notifications ("notification").
std::unique_ptr<Facility> notification();
// The update client ("updater"); endpoints and key come from the configuration.
std::unique_ptr<Facility> updater();
// Reception of URLs of the declared schemes ("deep-link").
std::unique_ptr<Facility> deep_link();
// System-wide keyboard shortcuts ("global-shortcut"), registered at run time.
std::unique_ptr<Facility> global_shortcut();

// Managed by the "shell" facility: the detached system opener.
class Opener {
 public:
  explicit Opener(std::string program) : program_(std::move(program)) {}
  // Starts the opener for `url` without waiting for it; fails only when it could not be started.
  [[nodiscard]] Status open_detached(const std::string& url) const;

 private:
  std::string program_;
};

// Managed by the "notification" facility.
class Notifier {
 public:
  explicit Notifier(AppHandle app) : app_(app) {}
  // Posts a notification from the shell's worker pool and returns at once.
  [[nodiscard]] Status show(const std::string& title, const std::string& body) const;

 private:
  AppHandle app_;
};

// Managed by the "global-shortcut" facility: system-wide key combinations.
enum class ShortcutState { Pressed, Released };
struct ShortcutEvent {
  std::string shortcut;  // as registered ("Cmd+N")
  std::string code;      // UI Events code of its key ("KeyN")
  ShortcutState state = ShortcutState::Pressed;
};
using ShortcutHandler = std::function<void(AppHandle& app, const ShortcutEvent& event)>;

class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(AppHandle app) : app_(app) {}
  // Registers `shortcuts` (accelerator texts; "Cmd" is the Super key on Linux) one after the other
  // with one handler, on the main thread. At the first refusal the ones registered by this call are
  // released again and the refusal is returned.
  [[nodiscard]] Status register_all(const std::vector<std::string>& shortcuts, ShortcutHandler handler);

 private:
  AppHandle app_;
  uint32_t next_id_ = 1;
};

// The deep-link facility's URL event: a JSON array of URL strings.
inline constexpr const char* kDeepLinkUrlEvent = "deep-link://new-url";

}  // namespace webshell::facilities
