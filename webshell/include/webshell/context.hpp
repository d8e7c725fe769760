#pragma once
// The application context handed to the shell when it runs: configuration, local assets, the
// permission grant and the default icon, all made at build time.

#include <memory>

#include "webshell/config.hpp"

namespace webshell {

struct AssetTable;  // embedded local pages (core/assets.hpp)
struct Grant;       // permission grant (core/acl.hpp)

struct Context {
  AppConfig config;
  Image default_icon;  // window icon and tray image
  const AssetTable* assets = nullptr;
  std::shared_ptr<const Grant> grant;
};

}  // namespace webshell
