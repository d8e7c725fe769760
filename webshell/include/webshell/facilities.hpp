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

// The deep-link facility's URL event: a JSON array of URL strings.
inline constexpr const char* kDeepLinkUrlEvent = "deep-link://new-url";

}  // namespace webshell::facilities
