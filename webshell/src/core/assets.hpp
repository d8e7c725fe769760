#pragma once
// Serving the embedded local pages: the lookup of a request path in the asset table, media types,
// Brotli decompression, and the policy completion for HTML. The GTK backend's custom scheme handler
// calls serve_local_asset once per request.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/csp.hpp"
#include "core/platform.hpp"  // LocalResponse
#include "webshell/asset_table.hpp"
#include "webshell/result.hpp"

namespace webshell {

// The asset stored under "/" + name, or null.
const Asset* find_asset(const AssetTable& table, std::string_view name);

// The lookup of a local request: one trailing "/" removed, percent-decoded (invalid UTF-8 becomes
// U+FFFD), "" -> "index.html", one leading "/" removed; then the name, name + ".html",
// name + "/index.html" and finally "index.html". Fails only when even that is missing.
// `request_path` is the path of the request's URL, without query or fragment.
[[nodiscard]] Result<const Asset*> resolve_asset(const AssetTable& table,
                                                 std::string_view request_path);

// Percent-decodes the text and reads the bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The media type of an asset, from its name's extension, or from its first bytes when the
// extension says nothing.
std::string_view media_type_of(std::string_view name, std::string_view content);

[[nodiscard]] Result<std::string> brotli_decompress(std::span<const uint8_t> compressed);

// Answers one request to a local origin. HTML assets get the completed policy and their nonce
// placeholders replaced; other assets are sent as stored, without a policy.
[[nodiscard]] Result<LocalResponse> serve_local_asset(const AssetTable& table,
                                                      std::string_view request_path,
                                                      const LocalPolicy& policy);

}  // namespace webshell
