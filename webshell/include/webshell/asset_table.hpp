#pragma once
// The local pages compiled into the program. The build (tools/build/embed_page) writes a source
// that defines one table of these; the shell serves them on its local origins (core/assets.hpp).

#include <cstdint>
#include <span>
#include <string_view>

namespace webshell {

// The shell's local origins: its custom scheme and the https host it reserves. The build's policy
// (cmake/csp.cmake) names both as sources.
inline constexpr std::string_view kLocalScheme = "webshell";
inline constexpr std::string_view kLocalHttpsHost = "webshell.localhost";

// Tokens that a page carries in its nonce attributes. Every occurrence is replaced by a fresh nonce
// each time the page is served, and the policy header names the same nonces.
inline constexpr std::string_view kScriptNoncePlaceholder = "__WEBSHELL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__WEBSHELL_STYLE_NONCE__";

struct Asset {
  std::string_view key;             // "/index.html": a leading "/" and the file name
  std::span<const uint8_t> brotli;  // the bytes, Brotli-compressed at build time
  // Hash sources ("'sha256-<base64>'") of the page's inline scripts and styles, in document order.
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> style_hashes;
};

struct AssetTable {
  std::span<const Asset> assets;
};

}  // namespace webshell

// The application's embedded local pages, defined by the source that the build generates from the
// dist folder.
const webshell::AssetTable& tamlo_local_assets();
