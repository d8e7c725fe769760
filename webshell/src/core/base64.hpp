#pragma once
// Standard base64 (RFC 4648, with padding), the form used by the IPC bytes payload.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.hpp"

namespace webshell {

std::string base64_encode(std::span<const uint8_t> bytes);
[[nodiscard]] Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace webshell
