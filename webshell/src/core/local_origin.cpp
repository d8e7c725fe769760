/*
 * Keeps a configured address that parses as a URL; anything else becomes a path on the local
 * scheme's localhost origin.
 */
#include "core/local_origin.hpp"

#include "core/url.hpp"

namespace webshell {

std::string window_address(const std::string& configured, std::string_view local_scheme) {
  if (Url::parse(configured).ok()) return configured;
  return std::string(local_scheme) + "://localhost" +
         (configured.starts_with('/') ? configured : "/" + configured);
}

}  // namespace webshell
